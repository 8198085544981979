// SQLGetDiagRec and SQLGetDiagField: the diagnostics the last call on a handle left.
#include "dbf/driver/api.hpp"
#include "dbf/driver/text.hpp"

namespace qivo::dbf::driver {
namespace {

// Checks a caller's handle before its mutex or records are touched. The kind stored in the object
// has to equal the one passed, so a statement handle sent with SQL_HANDLE_DBC gives null, which
// both callers turn into SQL_INVALID_HANDLE. Descriptor handles are refused as well.
Handle* handleOf(SQLSMALLINT kind, SQLHANDLE handle) {
  if (handle == nullptr) return nullptr;
  if (kind != SQL_HANDLE_ENV && kind != SQL_HANDLE_DBC && kind != SQL_HANDLE_STMT) return nullptr;
  auto* h = static_cast<Handle*>(handle);
  return h->kind == kind ? h : nullptr;
}

}  // namespace

SQLRETURN DiagRecord(SQLSMALLINT kind, SQLHANDLE handle, SQLSMALLINT record, SQLPOINTER state,
                     SQLINTEGER* native, SQLPOINTER message, SQLSMALLINT capacity,
                     SQLSMALLINT* length, bool wide) {
  Handle* h = handleOf(kind, handle);
  if (h == nullptr) return SQL_INVALID_HANDLE;
  // Records count from 1. A capacity of 0 is let through, so a caller may ask for the length
  // alone.
  if (record < 1 || capacity < 0) return SQL_ERROR;
  // Held to the end, because d below refers into the vector.
  std::lock_guard<std::mutex> lock(h->mutex);
  // Applications read records 1, 2, 3 and so on until this answer; with two records, asking for
  // the third gives it.
  if (static_cast<std::size_t>(record) > h->diagnostics.size()) return SQL_NO_DATA;
  const Diagnostic& d = h->diagnostics[static_cast<std::size_t>(record) - 1];
  if (state != nullptr) {
    if (wide) {
      // Five characters of SQLSTATE and the terminator.
      PutWide(d.state, static_cast<SQLWCHAR*>(state), 6, nullptr);
    } else {
      PutNarrow(d.state, static_cast<SQLCHAR*>(state), 6, nullptr);
    }
  }
  if (native != nullptr) *native = d.native;
  SQLLEN full = 0;
  const bool whole = wide ? PutWide(d.message, static_cast<SQLWCHAR*>(message), capacity, &full)
                          : PutNarrow(d.message, static_cast<SQLCHAR*>(message), capacity, &full);
  if (length != nullptr) *length = static_cast<SQLSMALLINT>(full);
  // A cut message is told by the return code alone. No record is added for it, so the list being
  // read stays as it was.
  return whole ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
}

SQLRETURN DiagField(SQLSMALLINT kind, SQLHANDLE handle, SQLSMALLINT record, SQLSMALLINT field,
                    SQLPOINTER value, SQLSMALLINT capacity, SQLSMALLINT* length, bool wide) {
  Handle* h = handleOf(kind, handle);
  if (h == nullptr) return SQL_INVALID_HANDLE;
  std::lock_guard<std::mutex> lock(h->mutex);
  const auto text = [&](const std::string& content) {
    SQLLEN full = 0;
    bool whole = true;
    if (wide) {
      // The capacity comes in bytes here but PutWide counts characters of two bytes: 12 becomes 6,
      // and a full of 5 is reported as 10.
      whole = PutWide(content, static_cast<SQLWCHAR*>(value), capacity / 2, &full);
      full *= 2;
    } else {
      whole = PutNarrow(content, static_cast<SQLCHAR*>(value), capacity, &full);
    }
    if (length != nullptr) *length = static_cast<SQLSMALLINT>(full);
    return whole ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
  };
  // The header fields belong to no record, so they are answered before record is checked, and
  // record 0 works for them.
  switch (field) {
    case SQL_DIAG_NUMBER:
      if (value != nullptr)
        *static_cast<SQLINTEGER*>(value) = static_cast<SQLINTEGER>(h->diagnostics.size());
      return SQL_SUCCESS;
    case SQL_DIAG_RETURNCODE:
      if (value != nullptr) *static_cast<SQLRETURN*>(value) = h->lastReturn;
      return SQL_SUCCESS;
    case SQL_DIAG_ROW_COUNT:
    case SQL_DIAG_CURSOR_ROW_COUNT:
      if (kind != SQL_HANDLE_STMT) return SQL_ERROR;
      // The cast holds because handleOf has matched the object's own kind with SQL_HANDLE_STMT.
      if (value != nullptr) *static_cast<SQLLEN*>(value) = static_cast<Statement*>(h)->rowCount;
      return SQL_SUCCESS;
    case SQL_DIAG_DYNAMIC_FUNCTION:
      return text("");
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
      if (value != nullptr) *static_cast<SQLINTEGER*>(value) = SQL_DIAG_UNKNOWN_STATEMENT;
      return SQL_SUCCESS;
    default:
      break;
  }
  if (record < 1) return SQL_ERROR;
  if (static_cast<std::size_t>(record) > h->diagnostics.size()) return SQL_NO_DATA;
  const Diagnostic& d = h->diagnostics[static_cast<std::size_t>(record) - 1];
  switch (field) {
    case SQL_DIAG_SQLSTATE:
      return text(d.state);
    case SQL_DIAG_NATIVE:
      if (value != nullptr) *static_cast<SQLINTEGER*>(value) = d.native;
      return SQL_SUCCESS;
    case SQL_DIAG_MESSAGE_TEXT:
      return text(d.message);
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_SUBCLASS_ORIGIN:
      // rfind from position 0 can match only at the front: HY000 gives ODBC 3.0, 42000 gives ISO
      // 9075.
      return text(d.state.rfind("IM", 0) == 0 || d.state.rfind("HY", 0) == 0 ||
                          d.state.rfind("01S", 0) == 0
                      ? "ODBC 3.0"
                      : "ISO 9075");
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_SERVER_NAME:
      return text("");
    case SQL_DIAG_COLUMN_NUMBER:
      if (value != nullptr) *static_cast<SQLINTEGER*>(value) = SQL_COLUMN_NUMBER_UNKNOWN;
      return SQL_SUCCESS;
    case SQL_DIAG_ROW_NUMBER:
      if (value != nullptr) *static_cast<SQLLEN*>(value) = SQL_ROW_NUMBER_UNKNOWN;
      return SQL_SUCCESS;
    default:
      return SQL_ERROR;
  }
}

}  // namespace qivo::dbf::driver

// A statement's attributes: what may be set, and what is answered.
#include <cstdint>

#include "dbf/driver/api.hpp"

namespace qivo::dbf::driver {

// Stores settings that other calls read later. A value the driver cannot honour gets either a
// warning with the supported behaviour kept (01S02) or an error (HYC00), depending on the
// attribute.
SQLRETURN SetStatementAttribute(Statement& s, SQLINTEGER attribute, SQLPOINTER value) {
  // ODBC passes integer attributes inside the pointer argument itself, so the pointer is turned
  // into a number, not followed. The cases for pointer attributes use value as it came.
  const auto number = static_cast<SQLULEN>(reinterpret_cast<std::uintptr_t>(value));
  switch (attribute) {
    case SQL_ATTR_ROW_ARRAY_SIZE:
    case SQL_ROWSET_SIZE:
      // Any other size leaves rowArraySize as it was, and the caller learns of it from the
      // warning. Fetch delivers one row per call.
      if (number != 1) {
        s.Warn("01S02", "Option value changed: only one row is fetched at a time");
        return SQL_SUCCESS_WITH_INFO;
      }
      s.rowArraySize = 1;
      return SQL_SUCCESS;
    // The address is kept, not its content: Fetch writes through it later, so the application's
    // variable must stay alive until it is replaced or cleared. Null turns the reporting off.
    case SQL_ATTR_ROWS_FETCHED_PTR:
      s.rowsFetched = static_cast<SQLULEN*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_ROW_STATUS_PTR:
      s.rowStatus = static_cast<SQLUSMALLINT*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
      s.rowBindOffset = static_cast<SQLLEN*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_ROW_BIND_TYPE:
      s.rowBindType = number;
      return SQL_SUCCESS;
    case SQL_ATTR_PARAMSET_SIZE:
      // Refused rather than changed with a warning: running one parameter set out of several would
      // leave the others undone.
      if (number != 1) return s.Fail("HYC00", "Arrays of parameters are not supported");
      s.paramsetSize = 1;
      return SQL_SUCCESS;
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
      s.paramsProcessed = static_cast<SQLULEN*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_PARAM_STATUS_PTR:
      s.paramStatus = static_cast<SQLUSMALLINT*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
      s.paramBindOffset = static_cast<SQLLEN*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_PARAM_BIND_TYPE:
      s.paramBindType = number;
      return SQL_SUCCESS;
    // Compared by Fetch with the rows already given; 0 means no limit. It takes effect at the next
    // Fetch, even on a cursor that is already open.
    case SQL_ATTR_MAX_ROWS:
      s.maxRows = number;
      return SQL_SUCCESS;
    case SQL_ATTR_QUERY_TIMEOUT:
      s.queryTimeout = number;
      return SQL_SUCCESS;
    case SQL_ATTR_MAX_LENGTH:
      s.maxLength = number;
      return SQL_SUCCESS;
    case SQL_ATTR_NOSCAN:
      s.noScan = number;
      return SQL_SUCCESS;
    case SQL_ATTR_CURSOR_TYPE:
      // Asking for another cursor type succeeds with a warning, and nothing is stored because
      // GetStatementAttribute answers with the same constant.
      if (number != SQL_CURSOR_FORWARD_ONLY) {
        s.Warn("01S02", "Option value changed: cursors are forward-only");
        return SQL_SUCCESS_WITH_INFO;
      }
      return SQL_SUCCESS;
    case SQL_ATTR_CONCURRENCY:
      if (number != SQL_CONCUR_READ_ONLY) {
        s.Warn("01S02", "Option value changed: cursors are read-only");
        return SQL_SUCCESS_WITH_INFO;
      }
      return SQL_SUCCESS;
    // For these three, 0 is the value that means off, which is what the driver offers and what
    // GetStatementAttribute reports.
    case SQL_ATTR_CURSOR_SCROLLABLE:
    case SQL_ATTR_USE_BOOKMARKS:
    case SQL_ATTR_ASYNC_ENABLE:
      if (number != 0) return s.Fail("HYC00", "Optional feature not implemented");
      return SQL_SUCCESS;
    // Accepted whatever the value, and nothing is stored; GetStatementAttribute answers these with
    // fixed values.
    case SQL_ATTR_RETRIEVE_DATA:
    case SQL_ATTR_CURSOR_SENSITIVITY:
    case SQL_ATTR_KEYSET_SIZE:
    case SQL_ATTR_SIMULATE_CURSOR:
    case SQL_ATTR_ENABLE_AUTO_IPD:
    case SQL_ATTR_METADATA_ID:
      return SQL_SUCCESS;
    default:
      return s.Fail("HY092", "Invalid attribute/option identifier " + std::to_string(attribute));
  }
}

// Counterpart of SetStatementAttribute: stored settings come back as they were kept, and fixed
// properties as constants. Both output pointers may be null.
SQLRETURN GetStatementAttribute(Statement& s, SQLINTEGER attribute, SQLPOINTER value,
                                SQLINTEGER* length) {
  // Numbers are written at the full width of SQLULEN, so the application's variable must be that
  // wide.
  const auto put = [&](SQLULEN number) {
    if (value != nullptr) *static_cast<SQLULEN*>(value) = number;
    if (length != nullptr) *length = sizeof(SQLULEN);
    return SQL_SUCCESS;
  };
  // Writes the stored address itself, so value points to a pointer here.
  const auto putPointer = [&](void* pointer) {
    if (value != nullptr) *static_cast<SQLPOINTER*>(value) = pointer;
    if (length != nullptr) *length = sizeof(SQLPOINTER);
    return SQL_SUCCESS;
  };
  switch (attribute) {
    case SQL_ATTR_ROW_ARRAY_SIZE:
    case SQL_ROWSET_SIZE:
      return put(s.rowArraySize);
    case SQL_ATTR_ROWS_FETCHED_PTR:
      return putPointer(s.rowsFetched);
    case SQL_ATTR_ROW_STATUS_PTR:
      return putPointer(s.rowStatus);
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
      return putPointer(s.rowBindOffset);
    case SQL_ATTR_ROW_BIND_TYPE:
      return put(s.rowBindType);
    case SQL_ATTR_PARAMSET_SIZE:
      return put(s.paramsetSize);
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
      return putPointer(s.paramsProcessed);
    case SQL_ATTR_PARAM_STATUS_PTR:
      return putPointer(s.paramStatus);
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
      return putPointer(s.paramBindOffset);
    case SQL_ATTR_PARAM_BIND_TYPE:
      return put(s.paramBindType);
    case SQL_ATTR_MAX_ROWS:
      return put(s.maxRows);
    case SQL_ATTR_QUERY_TIMEOUT:
      return put(s.queryTimeout);
    case SQL_ATTR_MAX_LENGTH:
      return put(s.maxLength);
    case SQL_ATTR_NOSCAN:
      return put(s.noScan);
    case SQL_ATTR_CURSOR_TYPE:
      return put(SQL_CURSOR_FORWARD_ONLY);
    case SQL_ATTR_CONCURRENCY:
      return put(SQL_CONCUR_READ_ONLY);
    case SQL_ATTR_CURSOR_SCROLLABLE:
      return put(SQL_NONSCROLLABLE);
    case SQL_ATTR_CURSOR_SENSITIVITY:
      return put(SQL_UNSPECIFIED);
    case SQL_ATTR_USE_BOOKMARKS:
      return put(SQL_UB_OFF);
    case SQL_ATTR_ASYNC_ENABLE:
      return put(SQL_ASYNC_ENABLE_OFF);
    case SQL_ATTR_RETRIEVE_DATA:
      return put(SQL_RD_ON);
    // Fetch has already advanced nextRow, so it equals the current row counted from 1: after the
    // first Fetch it is 1. Without a current row the answer is 0.
    case SQL_ATTR_ROW_NUMBER:
      return put(s.onRow ? s.nextRow : 0);
    case SQL_ATTR_KEYSET_SIZE:
    case SQL_ATTR_SIMULATE_CURSOR:
    case SQL_ATTR_ENABLE_AUTO_IPD:
    case SQL_ATTR_METADATA_ID:
      return put(0);
    default:
      return s.Fail("HY092", "Invalid attribute/option identifier " + std::to_string(attribute));
  }
}

}  // namespace qivo::dbf::driver

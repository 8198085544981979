#include "sql/odbc/error.hpp"

#include <fmt/format.h>

#include <array>

#include "base/odbc_headers.hpp"
#include "sql/driver.hpp"
#include "sql/odbc/utf16.hpp"

namespace qivo::odbc {

utils::StoreCode CodeOf(const DiagRecord& record) {
  return {record.State, static_cast<long>(record.NativeError)};
}

std::string DiagRecord::Text() const { return fmt::format("{{{}}} {}", State, Message); }

std::string Error::Text() const {
  std::string text = APIName + ": ";
  for (std::size_t i = 0; i < Diag.size(); ++i) {
    if (i > 0) text += '\n';
    text += Diag[i].Text();
  }
  return text;
}

Diagnostics readDiagnostics(std::string_view apiName, Handle handle) {
  Diagnostics out;
  out.error.APIName = std::string(apiName);
  if (handle.h == SQL_NULL_HANDLE) return out;
  for (SQLSMALLINT record = 1;; ++record) {
    std::array<SQLWCHAR, 6> state{};
    // The size is passed in UTF-16 units, terminator included, so a longer message arrives cut to
    // 511 units.
    std::array<SQLWCHAR, 512> message{};
    SQLINTEGER native = 0;
    const SQLRETURN ret = SQLGetDiagRecW(handle.kind, handle.h, record, state.data(), &native,
                                         message.data(), message.size(), nullptr);
    // Records are numbered from 1, and SQL_NO_DATA marks the end of the list.
    if (ret == SQL_NO_DATA) return out;
    if (!IsSuccess(ret)) {
      // The driver manager could not give its own diagnostics; that is an answer from outside
      // the program, so it becomes this call's error instead of stopping the program.
      out.failure = fmt::format("{}: SQLGetDiagRec failed: ret={}", apiName, ret);
      return out;
    }
    DiagRecord diag{utf16toutf8(state), native, utf16toutf8(message)};
    if (diag.State == kLinkFailureState) out.linkFailure = true;
    out.error.Diag.push_back(std::move(diag));
  }
}

utils::Error toError(const Diagnostics& diagnostics) {
  if (diagnostics.linkFailure) return sql::ErrBadConn();
  if (!diagnostics.failure.empty()) return utils::Error(diagnostics.failure);
  const auto& records = diagnostics.error.Diag;
  for (const auto& record : records) {
    // FoxPro's error 114, "Index does not match the table": rebuilding the index mends it.
    if (record.NativeError == kIndexDoesNotMatchTable) {
      return {utils::ErrorKind::kStaleIndex, diagnostics.error.Text(), CodeOf(record)};
    }
  }
  // The first record is the driver's own answer to the call; later ones add detail.
  return {utils::ErrorKind::kOther, diagnostics.error.Text(),
          records.empty() ? utils::StoreCode{} : CodeOf(records.front())};
}

utils::Error NewError(std::string_view apiName, Handle handle) {
  return toError(readDiagnostics(apiName, handle));
}

}  // namespace qivo::odbc

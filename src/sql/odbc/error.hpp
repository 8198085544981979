#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/odbc_headers.hpp"
#include "sql/odbc/handle.hpp"
#include "utils/error.hpp"

namespace qivo::odbc {

// One diagnostic record of a failed ODBC call.
struct DiagRecord {
  std::string State;  // the five-character SQLSTATE
  SQLINTEGER NativeError = 0;
  std::string Message;

  // "{<State>} <Message>"
  [[nodiscard]] std::string Text() const;
};

// A failed ODBC call and its diagnostic records, in the driver manager's order.
struct Error {
  std::string APIName;  // "SQLDriverConnect", "SQLExecute", ...
  std::vector<DiagRecord> Diag;

  // "<APIName>: " and the records' texts joined by line feeds.
  [[nodiscard]] std::string Text() const;
};

// FoxPro's native error "Index does not match the table" (114).
inline constexpr SQLINTEGER kIndexDoesNotMatchTable = 114;

// The SQLSTATE of a communication link failure, on which a connection is given up.
inline constexpr std::string_view kLinkFailureState = "08S01";

// A record's SQLSTATE and native error, as the code of an error.
[[nodiscard]] utils::StoreCode CodeOf(const DiagRecord& record);

// Reads the diagnostics of a call that failed on `handle`. Gives the bad-connection signal of
// the SQL layer when a record has SQLSTATE 08S01, otherwise the Error with the records' text and
// the first record's SQLSTATE and native error as its code. A null handle has no diagnostics to
// read.
[[nodiscard]] utils::Error NewError(std::string_view apiName, Handle handle);

// The diagnostics as they are, for callers that look at the records themselves; `failure` is
// set instead when the diagnostics cannot be read.
struct Diagnostics {
  Error error;
  bool linkFailure = false;
  std::string failure;
};
[[nodiscard]] Diagnostics readDiagnostics(std::string_view apiName, Handle handle);

// NewError from diagnostics already read.
[[nodiscard]] utils::Error toError(const Diagnostics& diagnostics);

}  // namespace qivo::odbc

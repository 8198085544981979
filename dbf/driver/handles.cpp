#include "dbf/driver/handles.hpp"

namespace qivo::dbf::driver {

SQLRETURN Handle::Fail(const std::string& state, const std::string& message, SQLINTEGER native) {
  // The prefix is added here, so callers pass the bare message.
  diagnostics.push_back({state, native, std::string(kMessagePrefix) + message});
  return SQL_ERROR;
}

SQLRETURN Handle::Fail(const Error& error) {
  return Fail(StateOf(error), error.message(), NativeOf(error));
}

void Handle::Warn(const std::string& state, const std::string& message) {
  diagnostics.push_back({state, 0, std::string(kMessagePrefix) + message});
}

std::string StateOf(const Error& error) {
  switch (error.kind()) {
    case ErrorKind::kNotFound:
      return "42S02";
    case ErrorKind::kColumnNotFound:
      return "42S22";
    case ErrorKind::kSyntax:
      return "42000";
    case ErrorKind::kNotSupported:
      return "HYC00";
    case ErrorKind::kTypeMismatch:
    case ErrorKind::kInvalidValue:
      return "22018";
    case ErrorKind::kOutOfRange:
      return "22003";
    case ErrorKind::kTooLong:
      return "22001";
    case ErrorKind::kNullNotAllowed:
    case ErrorKind::kDuplicateKey:
      return "23000";
    default:
      // Record and file locks, read-only and damaged tables arrive here too; the number from
      // NativeOf still tells them apart.
      return "HY000";
  }
}

std::string StateOf(const sql::Warning& warning) {
  switch (warning.kind) {
    case sql::WarningKind::kCharactersReplaced:
      return "01S07";  // the value was stored, but not exactly as given
    case sql::WarningKind::kTableRecovered:
      return "01000";  // general warning; the text names the table
  }
  return "01000";
}

SQLINTEGER NativeOf(const Error& error) {
  // FoxPro's own error numbers, which its programmers know by heart.
  switch (error.kind()) {
    case ErrorKind::kNotFound:
      return 1;  // File does not exist
    case ErrorKind::kColumnNotFound:
      return 806;
    case ErrorKind::kSyntax:
      return 200;
    case ErrorKind::kTypeMismatch:
      return 9;
    case ErrorKind::kOutOfRange:
      return 39;
    case ErrorKind::kNullNotAllowed:
      return 1581;
    case ErrorKind::kDuplicateKey:
      return 1884;  // Uniqueness of index is violated
    case ErrorKind::kRecordInUse:
      return 109;
    case ErrorKind::kFileInUse:
      return 108;
    case ErrorKind::kReadOnly:
      return 111;
    case ErrorKind::kDamaged:
      return 15;  // Not a table
    case ErrorKind::kStaleIndex:
      return 114;  // Index does not match the table
    default:
      return 0;
  }
}

}  // namespace qivo::dbf::driver

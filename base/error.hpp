#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

// The error and result types every library of the agent and of the DBF data source returns.
// Errors are values: a kind a caller may decide on, the text people read and, where a store
// refused the work, the store's own code for it.
namespace qivo::base {

// What a caller may decide on about an error. Most failures of the agent are only reported and
// handed on (kOther); the other kinds are the ones some caller acts on. The table-file kinds give
// the DBF data source its SQLSTATEs and the FoxPro error numbers its programmers recognise.
enum class ErrorKind {
  kOther,
  // The agent's kinds.
  kNoRows,          // a query that had to give a row gave none
  kBadConnection,   // the connection broke before the statement could run: it may run again
  kUnknownCommand,  // an event action with a command the appliers do not know
  kDeadline,        // a read or write that did not finish before its deadline
  kNoAnswer,        // no reply from a remote service (refused, timed out, no address)
  kAnswerCutShort,  // a reply that had begun broke off
  kBadAnswer,       // a reply that does not read as the protocol's record
  kRefused,         // the remote service answered with a refusal
  kPluginDown,      // a location's plugin died, hung past its time-out or could not be restarted
  kDatabaseDown,    // the database server could not be reached, did not answer in time, or the
                    // link broke during a statement (which may or may not have run)
  kTooManyConns,    // no connection to be had: the database server refused one more ("Too many
                    // connections") or the agent's own limit stayed reached; a passing state
  // The table files' kinds.
  kIo,              // the operating system refused a file operation
  kDamaged,         // a file contradicts its own structure
  kNotFound,        // table or companion file missing
  kColumnNotFound,  // a column the table does not have
  kSyntax,          // statement text not understood
  kNotSupported,    // understood, but outside what this data source does
  kTypeMismatch,    // operand or value of the wrong type
  kOutOfRange,      // a number or date that does not fit the field
  kTooLong,         // text longer than the field
  kNullNotAllowed,  // NULL for a field that takes none
  kRecordInUse,     // a record lock not obtained within the retries
  kFileInUse,       // a header, memo or index lock not obtained within the retries
  kReadOnly,        // a write refused to protect the table (index, database, read-only file)
  kInvalidValue,    // a value that cannot be represented (code page, malformed date text)
  kDuplicateKey,    // a second record with the key of a candidate (primary) index
  // Both: a FoxPro table whose structural index does not match its records (a rebuild mends it).
  kStaleIndex,
};

// The code a store gave for its refusal: the five-character SQLSTATE (ODBC, MySQL) and the
// store's own error number (the MySQL error number, an ODBC driver's native error). Empty when
// the error did not come from a store.
struct StoreCode {
  std::string sqlState;
  long native = 0;

  [[nodiscard]] bool empty() const noexcept { return sqlState.empty() && native == 0; }
  friend bool operator==(const StoreCode&, const StoreCode&) = default;
};

// An error is a value carrying a kind, the text that people read and the store's code. Callers
// put their own prefix in front with Wrap(), which keeps the kind and the code.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Error(ErrorKind kind, std::string message, StoreCode code)
      : kind_(kind), message_(std::move(message)), code_(std::move(code)) {}

  [[nodiscard]] ErrorKind kind() const noexcept { return kind_; }
  [[nodiscard]] const std::string& message() const noexcept { return message_; }
  [[nodiscard]] const StoreCode& code() const noexcept { return code_; }

  // Returns "<prefix><message>" of the same kind and code, e.g.
  // Wrap("Falla al abrir conexion con mysql: ").
  [[nodiscard]] Error Wrap(std::string_view prefix) const {
    return {kind_, std::string(prefix) + message_, code_};
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  ErrorKind kind_ = ErrorKind::kOther;
  std::string message_;
  StoreCode code_;
};

// Result<T> holds either a value or an Error; Result<> (void) holds success or an Error.
// A small stand-in for std::expected, which the clang used for fuzzing cannot compile
// with this standard library.
template <class T = void>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}      // NOLINT
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  [[nodiscard]] bool has_value() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  [[nodiscard]] const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT

  [[nodiscard]] bool has_value() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return !failed_; }
  [[nodiscard]] const Error& error() const { return error_; }

 private:
  Error error_{""};
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace qivo::base

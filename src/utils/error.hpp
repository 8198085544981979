#pragma once

#include <source_location>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace qivo::utils {

// What a caller may decide on about an error. Most failures are only reported and handed on
// (kOther); the kinds below are the ones some caller acts on.
enum class ErrorKind {
  kOther,
  kNoRows,           // a query that had to give a row gave none
  kBadConnection,    // the connection broke before the statement could run: it may run again
  kUnknownCommand,   // an event action with a command the appliers do not know
  kDeadline,         // a read or write that did not finish before its deadline
  kNoAnswer,         // no reply from a remote service (refused, timed out, no address)
  kAnswerCutShort,   // a reply that had begun broke off
  kBadAnswer,        // a reply that does not read as the protocol's record
  kRefused,          // the remote service answered with a refusal
  kPluginDown,       // a location's plugin died, hung past its time-out or could not be restarted
  kStaleIndex,       // a FoxPro table whose structural index does not match its records
  kDatabaseDown,     // the database server could not be reached, did not answer in time, or the
                     // link broke during a statement (which may or may not have run)
  kConnectionLimit,  // no connection to be had: the database server refused one more ("Too many
                     // connections") or the agent's own limit stayed reached; a passing state
};

// An error is a value carrying a kind and the text that people read (the agent's messages are
// Spanish). Callers put their own prefix in front with Wrap(), which keeps the kind.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  [[nodiscard]] ErrorKind kind() const noexcept { return kind_; }
  [[nodiscard]] const std::string& message() const noexcept { return message_; }

  // Returns "<prefix><message>" of the same kind, e.g. Wrap("Falla al abrir conexion con mysql: ").
  [[nodiscard]] Error Wrap(std::string_view prefix) const {
    return Error(kind_, std::string(prefix) + message_);
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  ErrorKind kind_ = ErrorKind::kOther;
  std::string message_;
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

// A fault that unwinds: raised only where a failure must abandon the whole task (the plugin
// connection at start-up) and caught by the recovery guard of that task, which logs it with
// the place where it was raised.
class Fault : public std::runtime_error {
 public:
  explicit Fault(Error error, std::source_location where = std::source_location::current())
      : std::runtime_error(error.message()), error_(std::move(error)), where_(where) {}

  [[nodiscard]] const Error& error() const noexcept { return error_; }
  [[nodiscard]] const std::source_location& where() const noexcept { return where_; }

 private:
  Error error_;
  std::source_location where_;
};

}  // namespace qivo::utils

#pragma once

#include <string>
#include <utility>
#include <variant>

namespace qivo::dbf {

// What kind of failure an error is, so that the ODBC layer can give each its SQLSTATE and the
// FoxPro error number a FoxPro programmer recognises.
enum class ErrorKind {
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
  kStaleIndex,      // a structural index that does not match its records: a rebuild mends it
};

class Error {
 public:
  Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  [[nodiscard]] ErrorKind kind() const noexcept { return kind_; }
  [[nodiscard]] const std::string& message() const noexcept { return message_; }

  // The same error with "<prefix>" in front of its text.
  [[nodiscard]] Error Wrap(const std::string& prefix) const { return {kind_, prefix + message_}; }

 private:
  ErrorKind kind_;
  std::string message_;
};

// A value or the Error that prevented it; Result<> holds success or an Error.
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
  Error error_{ErrorKind::kIo, ""};
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace qivo::dbf

#pragma once

#include <source_location>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/error.hpp"

namespace qivo::utils {

// The agent's libraries name the project's one error type through this namespace.
using base::Error;
using base::ErrorKind;
using base::Result;
using base::Status;
using base::StoreCode;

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

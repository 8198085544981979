#pragma once

#include <memory>
#include <string>

#include "base/odbc_headers.hpp"
#include "sql/driver.hpp"
#include "sql/odbc/register.hpp"
#include "utils/error.hpp"

namespace qivo::odbc {

// The odbc driver: the one ODBC environment of the process (ODBC 3, the driver manager's
// connection pooling per environment with relaxed matching) and the connections opened on it.
class Driver final : public sql::driver::Driver {
 public:
  // Allocates and sets up the environment.
  [[nodiscard]] static utils::Result<std::shared_ptr<Driver>> initDriver();

  [[nodiscard]] utils::Result<std::unique_ptr<sql::driver::Conn>> Open(
      const std::string& connectionText) override;

  // Releases the environment. The program never calls it: the environment lives as long as the
  // process, since connections may be opened until the very end.
  [[nodiscard]] utils::Status Close();

 private:
  explicit Driver(SQLHENV h) : h_(h) {}

  SQLHENV h_;
};

}  // namespace qivo::odbc

#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sql/driver.hpp"
#include "sql/odbc/conn.hpp"
#include "sql/odbc/odbc_stmt.hpp"

namespace qivo::odbc {

// A prepared statement of the odbc driver, executable many times.
class Stmt final : public sql::driver::Stmt {
 public:
  // Prepares on the connection; the bad-connection signal when the connection is marked bad.
  [[nodiscard]] static utils::Result<std::unique_ptr<Stmt>> Prepare(std::shared_ptr<ConnState> c,
                                                                    std::string_view query);
  ~Stmt() override;

  // -1 once closed.
  [[nodiscard]] int NumInput() const override;
  // Rows affected; the last insert id is always the error "not implemented".
  [[nodiscard]] utils::Result<sql::ExecResult> Exec(const std::vector<sql::Value>& values) override;
  // Rows of an earlier Query may still be open: they keep their own handle, and this runs on a
  // handle prepared afresh.
  [[nodiscard]] utils::Result<std::unique_ptr<sql::driver::Rows>> Query(
      const std::vector<sql::Value>& values) override;
  // "Stmt is already closed" the second time.
  [[nodiscard]] utils::Status Close() override;

 private:
  Stmt(std::shared_ptr<ConnState> c, std::string query, std::shared_ptr<ODBCStmt> os)
      : c_(std::move(c)), query_(std::move(query)), os_(std::move(os)) {}

  // Executes with the values on a handle that no rows read from; called under mu_.
  [[nodiscard]] utils::Status run(const std::vector<sql::Value>& values);

  std::shared_ptr<ConnState> c_;
  const std::string query_;       // kept to prepare again
  mutable std::mutex mu_;         // serialises Exec, Query and Close of this statement
  std::shared_ptr<ODBCStmt> os_;  // guarded by mu_; null after Close
};

}  // namespace qivo::odbc

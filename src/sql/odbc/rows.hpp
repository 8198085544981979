#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sql/driver.hpp"
#include "sql/odbc/odbc_stmt.hpp"

namespace qivo::odbc {

// The rows of one query, read from the statement handle they share with their statement.
class Rows final : public sql::driver::Rows {
 public:
  explicit Rows(std::shared_ptr<ODBCStmt> os);
  ~Rows() override;

  [[nodiscard]] const std::vector<std::string>& Columns() const override { return names_; }
  // Fetches the next row and reads every column's value; false at the end of the data.
  [[nodiscard]] utils::Result<bool> Next(sql::Row& row) override;
  [[nodiscard]] utils::Status Close() override;

 private:
  std::shared_ptr<ODBCStmt> os_;  // null once closed
  std::vector<std::string> names_;
};

}  // namespace qivo::odbc

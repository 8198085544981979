#pragma once

#include <mysql.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sql/driver.hpp"
#include "sql/mysql/link.hpp"
#include "sql/mysql/parameters.hpp"

namespace qivo::mysql {

// Binds `parameters` (made from `values`) to `stmt`; an error, and nothing bound, when the number
// of values is not the number of its placeholders.
[[nodiscard]] utils::Status BindValues(Link& link, MYSQL_STMT* stmt,
                                       const std::vector<sql::Value>& values,
                                       Parameters& parameters);

// What a statement that has just run reports: the rows it changed and the last insert id.
[[nodiscard]] utils::Result<sql::ExecResult> ExecOutcome(Link& link, MYSQL_STMT* stmt);

// A server-side prepared statement with "?" placeholders, kept by its connection for reuse.
class Stmt final : public sql::driver::Stmt {
 public:
  [[nodiscard]] static utils::Result<std::unique_ptr<Stmt>> Prepare(std::shared_ptr<Link> link,
                                                                    std::string_view query);
  ~Stmt() override;

  [[nodiscard]] int NumInput() const override;
  [[nodiscard]] utils::Result<sql::ExecResult> Exec(const std::vector<sql::Value>& values) override;
  [[nodiscard]] utils::Result<std::unique_ptr<sql::driver::Rows>> Query(
      const std::vector<sql::Value>& values) override;
  [[nodiscard]] utils::Status Close() override;

 private:
  Stmt(std::shared_ptr<Link> link, std::shared_ptr<PreparedHandle> handle, std::string_view query,
       bool reused)
      : link_(std::move(link)), handle_(std::move(handle)), query_(query), reused_(reused) {}

  // A statement prepared on the server for `query`, in use and kept by the connection.
  [[nodiscard]] static utils::Result<std::shared_ptr<PreparedHandle>> newHandle(
      Link& link, std::string_view query);
  // Binds the values and executes.
  [[nodiscard]] utils::Status run(const std::vector<sql::Value>& values);
  [[nodiscard]] utils::Result<std::unique_ptr<sql::driver::Rows>> queryOnce(
      const std::vector<sql::Value>& values);
  // Lets the statement go and prepares its query again.
  [[nodiscard]] utils::Status prepareAfresh();

  std::shared_ptr<Link> link_;
  std::shared_ptr<PreparedHandle> handle_;  // null once closed
  std::string query_;
  bool reused_;  // the connection had the statement prepared before
};

}  // namespace qivo::mysql

#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/odbc_headers.hpp"
#include "sql/odbc/column.hpp"
#include "sql/odbc/conn.hpp"
#include "sql/odbc/param.hpp"
#include "sql/value.hpp"
#include "utils/error.hpp"

namespace qivo::odbc {

// One ODBC statement handle, shared by the statement that prepared it and the rows of its
// latest query: whichever of the two lets go last releases the handle.
class ODBCStmt {
 public:
  ODBCStmt(SQLHSTMT handle, std::vector<Parameter> parameters)
      : h(handle), Parameters(std::move(parameters)) {}
  ~ODBCStmt();
  ODBCStmt(const ODBCStmt&) = delete;
  ODBCStmt& operator=(const ODBCStmt&) = delete;

  // Binds the values to the parameters, in order, and executes. "wrong number of arguments
  // <given>, <expected> expected" before anything is bound when the counts differ.
  [[nodiscard]] utils::Status Exec(const std::vector<sql::Value>& values, bool VFPflag);

  // The statement lets go of the handle.
  [[nodiscard]] utils::Status closeByStmt();
  // The rows let go: the cursor is closed, or the handle released when the statement went first.
  [[nodiscard]] utils::Status closeByRows();

  [[nodiscard]] bool isUsedByRows();
  void markUsedByRows();

  SQLHSTMT h;  // null once released
  std::vector<Parameter> Parameters;
  std::vector<std::unique_ptr<Column>> Cols;  // the result columns of the last query

 private:
  utils::Status releaseLocked();

  std::mutex mu_;            // orders closeByStmt and closeByRows, which may come from two tasks
  bool usedByStmt_ = true;   // guarded by mu_
  bool usedByRows_ = false;  // guarded by mu_
};

// Allocates a statement handle on the connection, prepares the text and describes the
// parameters; nothing is left allocated on failure.
[[nodiscard]] utils::Result<std::shared_ptr<ODBCStmt>> PrepareODBCStmt(ConnState& c,
                                                                       std::string_view query);

}  // namespace qivo::odbc

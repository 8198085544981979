#include "sql/odbc/stmt.hpp"

#include "base/odbc_headers.hpp"
#include "sql/odbc/error.hpp"
#include "sql/odbc/rows.hpp"

namespace qivo::odbc {

utils::Result<std::unique_ptr<Stmt>> Stmt::Prepare(std::shared_ptr<ConnState> c,
                                                   std::string_view query) {
  if (c->bad) return sql::ErrBadConn();
  auto os = PrepareODBCStmt(*c, query);
  if (!os) return os.error();
  return std::unique_ptr<Stmt>(new Stmt(std::move(c), std::string(query), std::move(*os)));
}

Stmt::~Stmt() {
  const std::lock_guard lock(mu_);
  if (os_ != nullptr) (void)os_->closeByStmt();  // a destructor has no one to report to
}

int Stmt::NumInput() const {
  const std::lock_guard lock(mu_);
  return os_ == nullptr ? -1 : static_cast<int>(os_->Parameters.size());
}

utils::Status Stmt::run(const std::vector<sql::Value>& values) {
  if (os_ == nullptr) return utils::Error("Stmt is closed");
  if (os_->isUsedByRows()) {
    // The open rows keep the old handle until they close; this execution gets a new one.
    (void)os_->closeByStmt();  // only gives up this statement's share; the rows release it
    os_ = nullptr;
    auto fresh = PrepareODBCStmt(*c_, query_);
    if (!fresh) return fresh.error();
    os_ = std::move(*fresh);
  }
  return os_->Exec(values, c_->VFPflag);
}

utils::Result<sql::ExecResult> Stmt::Exec(const std::vector<sql::Value>& values) {
  const std::lock_guard lock(mu_);
  utils::Status ran = run(values);
  if (!ran) return ran.error();
  SQLLEN count = 0;
  if (!IsSuccess(SQLRowCount(os_->h, &count))) return NewError("SQLRowCount", StmtHandle(os_->h));
  // A query run through Exec leaves a cursor open; closing it lets the statement run again.
  // Without a cursor this does nothing.
  SQLFreeStmt(os_->h, SQL_CLOSE);
  return sql::ExecResult(static_cast<std::int64_t>(count), utils::Error("not implemented"));
}

utils::Result<std::unique_ptr<sql::driver::Rows>> Stmt::Query(
    const std::vector<sql::Value>& values) {
  const std::lock_guard lock(mu_);
  utils::Status ran = run(values);
  if (!ran) return ran.error();
  auto columns = BindColumns(os_->h);
  if (!columns) {
    SQLFreeStmt(os_->h, SQL_CLOSE);  // no rows will read this cursor; the statement may run again
    return columns.error();
  }
  os_->Cols = std::move(*columns);
  os_->markUsedByRows();
  return std::unique_ptr<sql::driver::Rows>(std::make_unique<Rows>(os_));
}

utils::Status Stmt::Close() {
  const std::lock_guard lock(mu_);
  if (os_ == nullptr) return utils::Error("Stmt is already closed");
  utils::Status closed = os_->closeByStmt();
  os_ = nullptr;
  return closed;
}

}  // namespace qivo::odbc

#include "sql/odbc/odbc_stmt.hpp"

#include <fmt/format.h>

#include "base/odbc_headers.hpp"
#include "sql/odbc/error.hpp"
#include "sql/odbc/utf16.hpp"

namespace qivo::odbc {

utils::Result<std::shared_ptr<ODBCStmt>> PrepareODBCStmt(ConnState& c, std::string_view query) {
  SQLHANDLE h = SQL_NULL_HANDLE;
  if (!IsSuccess(SQLAllocHandle(SQL_HANDLE_STMT, c.h, &h))) {
    return c.newError("SQLAllocHandle", ConnHandle(c.h));
  }
  updateHandleCount(SQL_HANDLE_STMT, +1);
  WideText text = utf8toutf16z(query);
  if (!IsSuccess(SQLPrepareW(h, text.data(), SQL_NTS))) {
    utils::Error err = c.newError("SQLPrepare", StmtHandle(h));
    (void)releaseHandle(StmtHandle(h));  // the prepare error is the one that matters
    return err;
  }
  auto parameters = ExtractParameters(h);
  if (!parameters) {
    (void)releaseHandle(StmtHandle(h));  // the describe error is the one that matters
    return parameters.error();
  }
  return std::make_shared<ODBCStmt>(h, std::move(*parameters));
}

ODBCStmt::~ODBCStmt() {
  // Both owners let go through closeByStmt and closeByRows; this only catches a path that
  // forgot to, so that no handle outlives its last owner.
  if (h != SQL_NULL_HANDLE) (void)releaseHandle(StmtHandle(h));
}

utils::Status ODBCStmt::Exec(const std::vector<sql::Value>& values, bool VFPflag) {
  if (values.size() != Parameters.size()) {
    return utils::Error(
        fmt::format("wrong number of arguments {}, {} expected", values.size(), Parameters.size()));
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    utils::Status bound = Parameters[i].BindValue(h, static_cast<int>(i), values[i], VFPflag);
    if (!bound) return bound;
  }
  const SQLRETURN ret = SQLExecute(h);
  // SQL_NO_DATA: a searched update or delete that found no row.
  if (ret != SQL_SUCCESS && ret != SQL_SUCCESS_WITH_INFO && ret != SQL_NO_DATA) {
    return NewError("SQLExecute", StmtHandle(h));
  }
  return {};
}

bool ODBCStmt::isUsedByRows() {
  const std::lock_guard lock(mu_);
  return usedByRows_;
}

void ODBCStmt::markUsedByRows() {
  const std::lock_guard lock(mu_);
  usedByRows_ = true;
}

utils::Status ODBCStmt::closeByStmt() {
  const std::lock_guard lock(mu_);
  if (!usedByStmt_) return {};
  usedByStmt_ = false;
  if (usedByRows_) return {};  // the rows still read from the handle
  return releaseLocked();
}

utils::Status ODBCStmt::closeByRows() {
  const std::lock_guard lock(mu_);
  if (!usedByRows_) return {};
  usedByRows_ = false;
  if (usedByStmt_) {
    // The statement may run again: only the cursor goes.
    if (!IsSuccess(SQLCloseCursor(h))) return NewError("SQLCloseCursor", StmtHandle(h));
    return {};
  }
  return releaseLocked();
}

utils::Status ODBCStmt::releaseLocked() {
  const Handle old = StmtHandle(h);
  h = SQL_NULL_HANDLE;
  return releaseHandle(old);
}

}  // namespace qivo::odbc

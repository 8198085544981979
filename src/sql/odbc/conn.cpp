#include "sql/odbc/conn.hpp"

#include "base/odbc_headers.hpp"
#include "sql/odbc/error.hpp"
#include "sql/odbc/stmt.hpp"
#include "sql/odbc/utf16.hpp"

namespace qivo::odbc {
namespace {

utils::Status setAutoCommitAttr(ConnState& c, bool on) {
  const SQLRETURN ret = SQLSetConnectAttrW(c.h, SQL_ATTR_AUTOCOMMIT,
                                           reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(
                                               on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
                                           SQL_IS_UINTEGER);
  if (!IsSuccess(ret)) return c.newError("SQLSetConnectUIntPtrAttr", ConnHandle(c.h));
  return {};
}

// Ends the transaction first and only then restores autocommit, because switching autocommit on
// would by itself commit work still open, even when a rollback was asked for. A failed SQLEndTran
// leaves tx set, so Close tries a rollback once more.
utils::Status endTx(ConnState& c, bool commit) {
  if (!c.tx) return utils::Error("not in a transaction");
  const SQLRETURN ret =
      SQLEndTran(SQL_HANDLE_DBC, c.h, static_cast<SQLSMALLINT>(commit ? SQL_COMMIT : SQL_ROLLBACK));
  if (!IsSuccess(ret)) {
    c.bad = true;
    return NewError("SQLEndTran", ConnHandle(c.h));
  }
  c.tx = false;
  utils::Status autoCommit = setAutoCommitAttr(c, true);
  if (!autoCommit) {
    c.bad = true;
    return autoCommit;
  }
  return {};
}

}  // namespace

utils::Error ConnState::newError(std::string_view apiName, Handle handle) {
  utils::Error err = NewError(apiName, handle);
  if (sql::IsBadConn(err)) bad = true;
  return err;
}

utils::Result<std::unique_ptr<Conn>> Conn::Open(SQLHENV env, const std::string& text) {
  auto state = std::make_shared<ConnState>();
  state->VFPflag = text.find(kFoxProDriverName) != std::string::npos;
  SQLHANDLE h = SQL_NULL_HANDLE;
  if (!IsSuccess(SQLAllocHandle(SQL_HANDLE_DBC, env, &h))) {
    return NewError("SQLAllocHandle", EnvHandle(env));
  }
  updateHandleCount(SQL_HANDLE_DBC, +1);
  WideText wide = utf8toutf16z(text);
  const SQLRETURN ret =
      SQLDriverConnectW(h, nullptr, wide.data(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  if (!IsSuccess(ret)) {
    // The diagnostics hang on the connection handle, so they are read before it is freed.
    utils::Error err = NewError("SQLDriverConnect", ConnHandle(h));
    (void)releaseHandle(ConnHandle(h));  // the connect error is the one that matters
    return err;
  }
  state->h = h;
  return std::unique_ptr<Conn>(new Conn(std::move(state)));
}

Conn::~Conn() {
  if (state_->h != SQL_NULL_HANDLE) (void)Close();  // a destructor has no one to report to
}

utils::Result<std::unique_ptr<sql::driver::Stmt>> Conn::Prepare(std::string_view query) {
  if (state_->bad) return sql::ErrBadConn();
  auto stmt = Stmt::Prepare(state_, query);
  if (!stmt) return stmt.error();
  return std::unique_ptr<sql::driver::Stmt>(std::move(*stmt));
}

utils::Result<std::unique_ptr<sql::driver::Tx>> Conn::Begin() {
  if (state_->bad) return sql::ErrBadConn();
  if (state_->tx) return utils::Error("already in a transaction");
  // Recorded before the attribute call, so that Close still rolls back if that call fails.
  state_->tx = true;
  utils::Status autoCommit = setAutoCommitAttr(*state_, false);
  if (!autoCommit) {
    // The transaction stays recorded; the pool drops the connection.
    state_->bad = true;
    return autoCommit.error();
  }
  return std::unique_ptr<sql::driver::Tx>(std::make_unique<Tx>(state_));
}

utils::Status Conn::Close() {
  if (state_->h == SQL_NULL_HANDLE) return {};
  if (state_->tx) (void)endTx(*state_, false);  // closing gives the transaction up either way
  utils::Status result;
  if (!IsSuccess(SQLDisconnect(state_->h))) {
    result = state_->newError("SQLDisconnect", ConnHandle(state_->h));
  }
  const Handle old = ConnHandle(state_->h);
  // Cleared before the release, so a second Close or the destructor finds nothing to do, even if
  // the release fails.
  state_->h = SQL_NULL_HANDLE;
  utils::Status released = releaseHandle(old);
  // A disconnect error takes precedence over a later release error.
  if (result.has_value() && !released.has_value()) result = released;
  return result;
}

utils::Status Tx::Commit() { return endTx(*c_, true); }
utils::Status Tx::Rollback() { return endTx(*c_, false); }

}  // namespace qivo::odbc

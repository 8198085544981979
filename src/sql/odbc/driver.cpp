#include "sql/odbc/driver.hpp"

#include <cstdint>
#include <mutex>

#include "base/odbc_headers.hpp"
#include "sql/odbc/conn.hpp"
#include "sql/odbc/error.hpp"
#include "sql/odbc/handle.hpp"

namespace qivo::odbc {
namespace {

SQLRETURN setEnvAttr(SQLHENV h, SQLINTEGER attribute, std::uintptr_t value, SQLINTEGER length) {
  return SQLSetEnvAttr(h, attribute, reinterpret_cast<SQLPOINTER>(value), length);
}

}  // namespace

utils::Result<std::shared_ptr<Driver>> Driver::initDriver() {
  SQLHANDLE h = SQL_NULL_HANDLE;
  if (!IsSuccess(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h))) {
    // There is no handle to read records from, so the error text is just "SQLAllocHandle: ".
    return NewError("SQLAllocHandle", EnvHandle(SQL_NULL_HANDLE));
  }
  updateHandleCount(SQL_HANDLE_ENV, +1);
  // Connection pooling in the driver manager: a connection the program closes may serve a later
  // Open with a matching connection text.
  if (!IsSuccess(setEnvAttr(h, SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3, 0)) ||
      !IsSuccess(
          setEnvAttr(h, SQL_ATTR_CONNECTION_POOLING, SQL_CP_ONE_PER_HENV, SQL_IS_UINTEGER)) ||
      !IsSuccess(setEnvAttr(h, SQL_ATTR_CP_MATCH, SQL_CP_RELAXED_MATCH, SQL_IS_UINTEGER))) {
    // The chain of conditions stops at the first failed call, so the diagnostics read here are
    // that call's.
    utils::Error err = NewError("SQLSetEnvUIntPtrAttr", EnvHandle(h));
    (void)releaseHandle(EnvHandle(h));  // the attribute error is the one that matters
    return err;
  }
  return std::shared_ptr<Driver>(new Driver(h));
}

utils::Result<std::unique_ptr<sql::driver::Conn>> Driver::Open(const std::string& connectionText) {
  auto conn = Conn::Open(h_, connectionText);
  if (!conn) return conn.error();
  return std::unique_ptr<sql::driver::Conn>(std::move(*conn));
}

utils::Status Driver::Close() { return releaseHandle(EnvHandle(h_)); }

utils::Status Register() {
  // Runs once even when several threads call Register together. The outcome is kept, so a failed
  // setup is returned again and not retried.
  static const utils::Status outcome = []() -> utils::Status {
    auto driver = Driver::initDriver();
    if (!driver) return driver.error();
    return sql::RegisterDriver("odbc", std::move(*driver));
  }();
  return outcome;
}

}  // namespace qivo::odbc

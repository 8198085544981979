/*
 * Frees ODBC handles and keeps process-wide counts of those in use, by kind. Code that allocates a
 * handle adds 1 through updateHandleCount and releaseHandle takes 1 off, so the counts hold only
 * if both are used for the same handle.
 */
#include "sql/odbc/handle.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <mutex>

#include "sql/odbc/error.hpp"

namespace qivo::odbc {
namespace {

struct Counters {
  std::mutex mu;
  Stats stats;  // guarded by mu
};

Counters& counters() {
  static Counters instance;
  return instance;
}

}  // namespace

void updateHandleCount(SQLSMALLINT kind, int change) {
  Counters& c = counters();
  const std::lock_guard lock(c.mu);
  switch (kind) {
    case SQL_HANDLE_ENV:
      c.stats.EnvCount += change;
      break;
    case SQL_HANDLE_DBC:
      c.stats.ConnCount += change;
      break;
    case SQL_HANDLE_STMT:
      c.stats.StmtCount += change;
      break;
    default:
      break;  // the three kinds above are the only ones this driver allocates
  }
}

utils::Status releaseHandle(Handle handle) {
  const SQLRETURN ret = SQLFreeHandle(handle.kind, handle.h);
  // An invalid handle has no diagnostics to read, so the message is made here from its kind and
  // value.
  if (ret == SQL_INVALID_HANDLE) {
    return utils::Error(fmt::format("SQLFreeHandle({}, {}) returns SQL_INVALID_HANDLE", handle.kind,
                                    reinterpret_cast<std::uintptr_t>(handle.h)));
  }
  if (!IsSuccess(ret)) return NewError("SQLFreeHandle", handle);
  // Reached only after a successful free: a handle that could not be freed stays counted.
  updateHandleCount(handle.kind, -1);
  return {};
}

Stats CurrentStats() {
  Counters& c = counters();
  const std::lock_guard lock(c.mu);
  return c.stats;
}

}  // namespace qivo::odbc

#pragma once

#include "base/odbc_headers.hpp"
#include "utils/error.hpp"

namespace qivo::odbc {

// An ODBC handle with its kind (SQL_HANDLE_ENV 1, SQL_HANDLE_DBC 2, SQL_HANDLE_STMT 3): the
// calls that read diagnostics and free handles need both, and the raw handles of the three kinds
// are one C type.
struct Handle {
  SQLSMALLINT kind = 0;
  SQLHANDLE h = SQL_NULL_HANDLE;
};

inline Handle EnvHandle(SQLHENV h) { return Handle{SQL_HANDLE_ENV, h}; }
inline Handle ConnHandle(SQLHDBC h) { return Handle{SQL_HANDLE_DBC, h}; }
inline Handle StmtHandle(SQLHSTMT h) { return Handle{SQL_HANDLE_STMT, h}; }

// SQL_SUCCESS and SQL_SUCCESS_WITH_INFO.
inline bool IsSuccess(SQLRETURN ret) { return ret == SQL_SUCCESS || ret == SQL_SUCCESS_WITH_INFO; }

// Counts a handle just allocated (+1) or released (-1) in the driver's Stats.
void updateHandleCount(SQLSMALLINT kind, int change);

// Frees the handle and counts it released. "SQLFreeHandle(<kind>, <handle>) returns
// SQL_INVALID_HANDLE", or the diagnostics of SQLFreeHandle, on failure.
[[nodiscard]] utils::Status releaseHandle(Handle handle);

// Snapshot of the handles allocated by the driver and not yet released.
struct Stats {
  int EnvCount = 0;
  int ConnCount = 0;
  int StmtCount = 0;

  friend bool operator==(const Stats&, const Stats&) = default;
};

[[nodiscard]] Stats CurrentStats();

}  // namespace qivo::odbc

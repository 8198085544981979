#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/odbc_headers.hpp"
#include "dbf/sql/executor.hpp"
#include "dbf/sql/statement.hpp"
#include "dbf/table/error.hpp"

namespace qivo::dbf::driver {

struct Diagnostic {
  std::string state;  // SQLSTATE
  SQLINTEGER native = 0;
  std::string message;
};

// What every ODBC handle has: its kind, its lock and the diagnostics of its last call.
struct Handle {
  explicit Handle(SQLSMALLINT handleKind) : kind(handleKind) {}
  virtual ~Handle() = default;

  const SQLSMALLINT kind;
  std::mutex mutex;                     // held by each entry point that works on this handle
  std::vector<Diagnostic> diagnostics;  // guarded by mutex
  SQLRETURN lastReturn = SQL_SUCCESS;

  // Records a diagnostic; gives SQL_ERROR for convenience.
  SQLRETURN Fail(const std::string& state, const std::string& message, SQLINTEGER native = 0);
  SQLRETURN Fail(const Error& error);
  void Warn(const std::string& state, const std::string& message);
};

struct Environment : Handle {
  Environment() : Handle(SQL_HANDLE_ENV) {}
  SQLINTEGER odbcVersion = SQL_OV_ODBC3;  // guarded by mutex
};

struct Connection : Handle {
  explicit Connection(Environment* owner) : Handle(SQL_HANDLE_DBC), environment(owner) {}
  Environment* const environment;
  bool connected = false;      // guarded by mutex
  std::string connectionText;  // guarded by mutex
  sql::Session session;        // guarded by mutex
  SQLULEN loginTimeout = 0;    // guarded by mutex
  // Manual-commit mode: every change is in the tables at once, so COMMIT has nothing left to do
  // and ROLLBACK cannot undo what was written since the last COMMIT. Guarded by mutex.
  bool autocommit = true;
  bool changedSinceCommit = false;
  std::set<struct Statement*> statements;  // allocated on it and not yet freed; guarded by mutex
};

struct ParameterBinding {
  bool bound = false;
  SQLSMALLINT ioType = SQL_PARAM_INPUT;
  SQLSMALLINT cType = SQL_C_DEFAULT;
  SQLSMALLINT sqlType = SQL_VARCHAR;
  SQLULEN columnSize = 0;
  SQLSMALLINT decimals = 0;
  SQLPOINTER buffer = nullptr;
  SQLLEN bufferLength = 0;
  SQLLEN* indicator = nullptr;
};

struct ColumnBinding {
  bool bound = false;
  SQLSMALLINT cType = SQL_C_DEFAULT;
  SQLPOINTER buffer = nullptr;
  SQLLEN bufferLength = 0;
  SQLLEN* indicator = nullptr;
};

struct Statement : Handle {
  explicit Statement(Connection* owner) : Handle(SQL_HANDLE_STMT), connection(owner) {}
  Connection* const connection;

  // Everything below is guarded by mutex.
  std::optional<sql::ParsedStatement> prepared;
  std::vector<ParameterBinding> parameters;  // [0] is parameter 1
  std::vector<ColumnBinding> columns;        // [0] is column 1

  // The open cursor: the rows of the last query and the position in them.
  std::optional<sql::ResultSet> result;
  std::size_t nextRow = 0;                 // rows already fetched
  bool onRow = false;                      // a row is current (SQLGetData may read it)
  std::vector<std::size_t> getDataOffset;  // per column: bytes of the current value handed out
  std::vector<bool> getDataDone;
  SQLLEN rowCount = -1;

  // Data-at-execution parameters: which one the application is sending, and what it sent.
  int needData = -1;  // index of the parameter being sent, -1 when none
  bool needDataStarted = false;
  std::vector<std::optional<std::string>> sentData;
  std::vector<bool> sentNull;  // SQLPutData gave SQL_NULL_DATA

  // Statement attributes.
  SQLULEN rowArraySize = 1;
  SQLULEN* rowsFetched = nullptr;
  SQLUSMALLINT* rowStatus = nullptr;
  SQLLEN* rowBindOffset = nullptr;
  SQLULEN rowBindType = SQL_BIND_BY_COLUMN;
  SQLULEN paramsetSize = 1;
  SQLULEN* paramsProcessed = nullptr;
  SQLUSMALLINT* paramStatus = nullptr;
  SQLLEN* paramBindOffset = nullptr;
  SQLULEN paramBindType = SQL_PARAM_BIND_BY_COLUMN;
  SQLULEN maxRows = 0;
  SQLULEN queryTimeout = 0;
  SQLULEN maxLength = 0;
  SQLULEN noScan = SQL_NOSCAN_OFF;

  void CloseCursor() {
    result.reset();
    nextRow = 0;
    onRow = false;
    getDataOffset.clear();
    getDataDone.clear();
  }
};

// The SQLSTATE and FoxPro error number of a data-source error.
std::string StateOf(const Error& error);
// The SQLSTATE of a statement's warning.
std::string StateOf(const sql::Warning& warning);
SQLINTEGER NativeOf(const Error& error);

// Every message this driver gives starts like this, as ODBC asks of drivers.
inline constexpr const char* kMessagePrefix = "[Qivo][DBF Driver]";

}  // namespace qivo::dbf::driver

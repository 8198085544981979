#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/odbc_headers.hpp"
#include "dbf/driver/handles.hpp"
#include "dbf/sql/executor.hpp"

// What each ODBC entry point does, called by entry_points.cpp with the handle locked and its
// diagnostics cleared. Functions that answer text take `wide`: the application's buffers are
// then SQLWCHAR (the entry point's W twin), else SQLCHAR.
namespace qivo::dbf::driver {

// ---- handles (handles_api.cpp) ----
SQLRETURN AllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output);
// Frees a handle of this driver. Entry points that free handles call this, never SQLFreeHandle:
// in a process that also holds the driver manager, that name may stand for the manager's
// function, which does not know the driver's handles.
SQLRETURN FreeHandle(SQLSMALLINT type, SQLHANDLE handle);
SQLRETURN FreeStatementPart(Statement& s, SQLUSMALLINT option);  // SQLFreeStmt but SQL_DROP
SQLRETURN SetEnvironmentAttribute(Environment& e, SQLINTEGER attribute, SQLPOINTER value);
SQLRETURN GetEnvironmentAttribute(Environment& e, SQLINTEGER attribute, SQLPOINTER value,
                                  SQLINTEGER* length);

// ---- connecting (connect_api.cpp) ----
SQLRETURN ConnectDsn(Connection& c, const std::string& dsn);
SQLRETURN DriverConnect(Connection& c, const std::string& in, SQLPOINTER out, SQLLEN outCapacity,
                        SQLSMALLINT* outLength, bool wide);
SQLRETURN Disconnect(Connection& c);
SQLRETURN EndTransaction(Connection& c, SQLSMALLINT completion);
SQLRETURN NativeSql(Connection& c, const std::string& in, SQLPOINTER out, SQLINTEGER capacity,
                    SQLINTEGER* length, bool wide);

// ---- connection attributes and information (connection_info_api.cpp) ----
SQLRETURN SetConnectAttribute(Connection& c, SQLINTEGER attribute, SQLPOINTER value);
SQLRETURN GetConnectAttribute(Connection& c, SQLINTEGER attribute, SQLPOINTER value,
                              SQLINTEGER capacity, SQLINTEGER* length, bool wide);
SQLRETURN GetInfo(Connection& c, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT capacity,
                  SQLSMALLINT* length, bool wide);
SQLRETURN GetFunctions(Connection& c, SQLUSMALLINT function, SQLUSMALLINT* supported);

// ---- preparing, parameters and running (execute_api.cpp) ----
// The connection's settings now, for a statement of it.
sql::Session SessionOf(Statement& s);
// Whether the application asked for ODBC 3 behaviour (date types, SQL_NO_DATA for no rows).
bool UsesOdbc3(const Statement& s);
SQLRETURN Prepare(Statement& s, const std::string& text);
SQLRETURN Execute(Statement& s);
SQLRETURN ExecDirect(Statement& s, const std::string& text);
SQLRETURN ParamData(Statement& s, SQLPOINTER* token);
SQLRETURN PutData(Statement& s, SQLPOINTER data, SQLLEN length);
SQLRETURN NumParams(Statement& s, SQLSMALLINT* count);
SQLRETURN DescribeParam(Statement& s, SQLUSMALLINT number, SQLSMALLINT* type, SQLULEN* size,
                        SQLSMALLINT* decimals, SQLSMALLINT* nullable);
SQLRETURN BindParameter(Statement& s, SQLUSMALLINT number, SQLSMALLINT ioType, SQLSMALLINT cType,
                        SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT decimals,
                        SQLPOINTER buffer, SQLLEN bufferLength, SQLLEN* indicator);

// ---- results (results_api.cpp) ----
// Makes `result` the statement's open cursor.
void OpenCursor(Statement& s, sql::ResultSet result);
// A catalog function's answer as the statement's result set.
SQLRETURN CatalogResult(Statement& s, Result<sql::ResultSet> result);
// The columns of the open result, or those the prepared statement will have; nothing after an
// error already reported on the statement.
std::optional<std::vector<sql::ColumnInfo>> ColumnsOf(Statement& s);
SQLRETURN NumResultCols(Statement& s, SQLSMALLINT* count);
SQLRETURN DescribeColumn(Statement& s, SQLUSMALLINT number, SQLPOINTER name, SQLSMALLINT capacity,
                         SQLSMALLINT* nameLength, SQLSMALLINT* type, SQLULEN* size,
                         SQLSMALLINT* decimals, SQLSMALLINT* nullable, bool wide);
SQLRETURN BindColumn(Statement& s, SQLUSMALLINT number, SQLSMALLINT cType, SQLPOINTER buffer,
                     SQLLEN bufferLength, SQLLEN* indicator);
SQLRETURN Fetch(Statement& s);
SQLRETURN FetchScroll(Statement& s, SQLSMALLINT orientation);
SQLRETURN GetData(Statement& s, SQLUSMALLINT number, SQLSMALLINT cType, SQLPOINTER buffer,
                  SQLLEN capacity, SQLLEN* indicator);
SQLRETURN RowCount(Statement& s, SQLLEN* count);
SQLRETURN CloseCursor(Statement& s);
SQLRETURN Cancel(Statement& s);
SQLRETURN MoreResults(Statement& s);

// ---- column attributes (column_attribute_api.cpp) ----
SQLRETURN ColAttribute(Statement& s, SQLUSMALLINT number, SQLUSMALLINT field, SQLPOINTER text,
                       SQLSMALLINT capacity, SQLSMALLINT* textLength, SQLLEN* numeric, bool wide);

// ---- statement attributes (statement_attributes_api.cpp) ----
SQLRETURN SetStatementAttribute(Statement& s, SQLINTEGER attribute, SQLPOINTER value);
SQLRETURN GetStatementAttribute(Statement& s, SQLINTEGER attribute, SQLPOINTER value,
                                SQLINTEGER* length);

// ---- diagnostics (diagnostics_api.cpp); they take the handle's lock themselves and leave its
// diagnostics as they are ----
SQLRETURN DiagRecord(SQLSMALLINT kind, SQLHANDLE handle, SQLSMALLINT record, SQLPOINTER state,
                     SQLINTEGER* native, SQLPOINTER message, SQLSMALLINT capacity,
                     SQLSMALLINT* length, bool wide);
SQLRETURN DiagField(SQLSMALLINT kind, SQLHANDLE handle, SQLSMALLINT record, SQLSMALLINT field,
                    SQLPOINTER value, SQLSMALLINT capacity, SQLSMALLINT* length, bool wide);

}  // namespace qivo::dbf::driver

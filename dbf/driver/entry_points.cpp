// The ODBC entry points the driver manager calls (unixODBC's on Linux, odbc32 on Windows): each
// one takes its handle's lock, clears the handle's diagnostics and calls what does the work
// (api.hpp); nothing thrown inside escapes into the driver manager (call_guard.hpp). The
// functions with a narrow (SQLCHAR) and a wide (SQLWCHAR) form are made, both, from one row of
// QIVO_TEXT_PAIRS below.
#include "base/odbc_headers.hpp"
#include "dbf/driver/api.hpp"
#include "dbf/driver/call_guard.hpp"
#include "dbf/driver/catalog.hpp"
#include "dbf/driver/text.hpp"

// The entry points are the library's only exports: on Linux by visibility (exports.map names the
// same SQL* functions), on Windows by dllexport, which is then the DLL's whole export table.
#ifdef _WIN32
#define DRIVER_EXPORT extern "C" __declspec(dllexport)
#else
// C linkage keeps the plain name, such as SQLFetch, in the symbol table, which is how the driver
// manager looks a function up. It also rules out overloads, so the narrow and wide forms need two
// names: SQLPrepare and SQLPrepareW. The attribute keeps the symbol visible when the rest of the
// library is built with hidden symbols. A new entry point has to be added to exports.map too,
// since both name the same set.
#define DRIVER_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace qivo::dbf::driver {
namespace {

// Text arguments in the entry point's own character type, as UTF-8.
std::string fromText(const SQLCHAR* text, SQLINTEGER length) { return FromNarrow(text, length); }
// The argument's pointer type picks the overload, which lets one row of QIVO_TEXT_PAIRS write
// fromText(dsn, dsnLength) for both forms. Some entry points have SQLSMALLINT lengths and others
// SQLINTEGER; the smaller type widens with its sign kept, so SQL_NTS (-3) arrives as -3 either
// way. The rows call this within the expression that becomes the lambda's body, so the conversion
// runs inside Guarded, and a failed allocation of the string is met there and not in the driver
// manager.
std::string fromText(const SQLWCHAR* text, SQLINTEGER length) { return FromWide(text, length); }

}  // namespace
}  // namespace qivo::dbf::driver

using namespace qivo::dbf::driver;  // NOLINT: the entry points below are the driver's surface

// ---- the entry points with one form ----------------------------------------------------------
// ENTRY(name, handle kind, parameters, what it does with the handle `h`)
#define QIVO_SINGLE_ENTRIES(ENTRY)                                                                 \
  ENTRY(SQLSetEnvAttr, Environment,                                                                \
        (SQLHENV handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER),                      \
        SetEnvironmentAttribute(h, attribute, value))                                              \
  ENTRY(SQLGetEnvAttr, Environment,                                                                \
        (SQLHENV handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER, SQLINTEGER * length), \
        GetEnvironmentAttribute(h, attribute, value, length))                                      \
  ENTRY(SQLDisconnect, Connection, (SQLHDBC handle), Disconnect(h))                                \
  ENTRY(SQLGetFunctions, Connection,                                                               \
        (SQLHDBC handle, SQLUSMALLINT function, SQLUSMALLINT * supported),                         \
        GetFunctions(h, function, supported))                                                      \
  ENTRY(SQLExecute, Statement, (SQLHSTMT handle), Execute(h))                                      \
  ENTRY(SQLParamData, Statement, (SQLHSTMT handle, SQLPOINTER * token), ParamData(h, token))       \
  ENTRY(SQLPutData, Statement, (SQLHSTMT handle, SQLPOINTER data, SQLLEN length),                  \
        PutData(h, data, length))                                                                  \
  ENTRY(SQLNumParams, Statement, (SQLHSTMT handle, SQLSMALLINT * count), NumParams(h, count))      \
  ENTRY(SQLDescribeParam, Statement,                                                               \
        (SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT * type, SQLULEN * size,                 \
         SQLSMALLINT * decimals, SQLSMALLINT * nullable),                                          \
        DescribeParam(h, number, type, size, decimals, nullable))                                  \
  ENTRY(SQLBindParameter, Statement,                                                               \
        (SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT ioType, SQLSMALLINT cType,              \
         SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT decimals, SQLPOINTER buffer,         \
         SQLLEN bufferLength, SQLLEN * indicator),                                                 \
        BindParameter(h, number, ioType, cType, sqlType, columnSize, decimals, buffer,             \
                      bufferLength, indicator))                                                    \
  ENTRY(SQLNumResultCols, Statement, (SQLHSTMT handle, SQLSMALLINT * count),                       \
        NumResultCols(h, count))                                                                   \
  ENTRY(SQLBindCol, Statement,                                                                     \
        (SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT cType, SQLPOINTER buffer,               \
         SQLLEN bufferLength, SQLLEN * indicator),                                                 \
        BindColumn(h, number, cType, buffer, bufferLength, indicator))                             \
  ENTRY(SQLFetch, Statement, (SQLHSTMT handle), Fetch(h))                                          \
  ENTRY(SQLFetchScroll, Statement, (SQLHSTMT handle, SQLSMALLINT orientation, SQLLEN),             \
        FetchScroll(h, orientation))                                                               \
  ENTRY(SQLGetData, Statement,                                                                     \
        (SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT cType, SQLPOINTER buffer,               \
         SQLLEN capacity, SQLLEN * indicator),                                                     \
        GetData(h, number, cType, buffer, capacity, indicator))                                    \
  ENTRY(SQLRowCount, Statement, (SQLHSTMT handle, SQLLEN * count), RowCount(h, count))             \
  ENTRY(SQLCloseCursor, Statement, (SQLHSTMT handle), CloseCursor(h))                              \
  ENTRY(SQLCancel, Statement, (SQLHSTMT handle), Cancel(h))                                        \
  ENTRY(SQLMoreResults, Statement, (SQLHSTMT handle), MoreResults(h))

// Turns one row into a whole function. The row's parameter list and call each hold their commas
// inside parentheses, so each passes as a single macro argument. The body uses the name handle, so
// every row must call its first parameter that; h is the object Guarded hands to the lambda, of
// the type Kind. The other parameters are reached by reference, which is enough because the lambda
// is run before the function returns. The row for SQLFetch becomes a function returning
// Guarded<Statement>("SQLFetch", handle, ...) around Fetch(h).
#define QIVO_SINGLE_ENTRY(name, Kind, parameters, call)                              \
  DRIVER_EXPORT SQLRETURN name parameters {                                          \
    return Guarded<Kind>(#name, handle, [&](auto& h) -> SQLRETURN { return call; }); \
  }
// Defines the functions of the table above, one for each row. The macro's name is passed without
// arguments, so it stays unexpanded until the table applies it to a row. Parameter types in a row
// must agree with the ODBC headers, because a C function cannot be declared twice with different
// parameters. Parameters left unnamed in a row are accepted and ignored, such as the offset of
// SQLFetchScroll: only its orientation reaches the code that does the work.
QIVO_SINGLE_ENTRIES(QIVO_SINGLE_ENTRY)

// ---- the entry points with a narrow and a wide form ------------------------------------------
// PAIR(name, handle kind, parameters, what it does with the handle `h`): QIVO_TEXT stands for
// the character type (SQLCHAR, then SQLWCHAR) and QIVO_WIDE for whether it is the wide one.
#define QIVO_TEXT_PAIRS(PAIR)                                                                      \
  PAIR(SQLConnect, Connection,                                                                     \
       (SQLHDBC handle, QIVO_TEXT * dsn, SQLSMALLINT dsnLength, QIVO_TEXT*, SQLSMALLINT,           \
        QIVO_TEXT*, SQLSMALLINT),                                                                  \
       ConnectDsn(h, fromText(dsn, dsnLength)))                                                    \
  PAIR(SQLDriverConnect, Connection,                                                               \
       (SQLHDBC handle, SQLHWND, QIVO_TEXT * in, SQLSMALLINT inLength, QIVO_TEXT * out,            \
        SQLSMALLINT outCapacity, SQLSMALLINT * outLength, SQLUSMALLINT),                           \
       DriverConnect(h, fromText(in, inLength), out, outCapacity, outLength, QIVO_WIDE))           \
  PAIR(SQLSetConnectAttr, Connection,                                                              \
       (SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER),                       \
       SetConnectAttribute(h, attribute, value))                                                   \
  PAIR(SQLGetConnectAttr, Connection,                                                              \
       (SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER capacity,               \
        SQLINTEGER * length),                                                                      \
       GetConnectAttribute(h, attribute, value, capacity, length, QIVO_WIDE))                      \
  PAIR(SQLGetInfo, Connection,                                                                     \
       (SQLHDBC handle, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT capacity,                 \
        SQLSMALLINT * length),                                                                     \
       GetInfo(h, type, value, capacity, length, QIVO_WIDE))                                       \
  PAIR(SQLNativeSql, Connection,                                                                   \
       (SQLHDBC handle, QIVO_TEXT * in, SQLINTEGER inLength, QIVO_TEXT * out, SQLINTEGER capacity, \
        SQLINTEGER * length),                                                                      \
       NativeSql(h, fromText(in, inLength), out, capacity, length, QIVO_WIDE))                     \
  PAIR(SQLPrepare, Statement, (SQLHSTMT handle, QIVO_TEXT * text, SQLINTEGER length),              \
       Prepare(h, fromText(text, length)))                                                         \
  PAIR(SQLExecDirect, Statement, (SQLHSTMT handle, QIVO_TEXT * text, SQLINTEGER length),           \
       ExecDirect(h, fromText(text, length)))                                                      \
  PAIR(SQLDescribeCol, Statement,                                                                  \
       (SQLHSTMT handle, SQLUSMALLINT number, QIVO_TEXT * name, SQLSMALLINT capacity,              \
        SQLSMALLINT * nameLength, SQLSMALLINT * type, SQLULEN * size, SQLSMALLINT * decimals,      \
        SQLSMALLINT * nullable),                                                                   \
       DescribeColumn(h, number, name, capacity, nameLength, type, size, decimals, nullable,       \
                      QIVO_WIDE))                                                                  \
  PAIR(SQLColAttribute, Statement,                                                                 \
       (SQLHSTMT handle, SQLUSMALLINT number, SQLUSMALLINT field, SQLPOINTER text,                 \
        SQLSMALLINT capacity, SQLSMALLINT * textLength, SQLLEN * numeric),                         \
       ColAttribute(h, number, field, text, capacity, textLength, numeric, QIVO_WIDE))             \
  PAIR(SQLSetStmtAttr, Statement,                                                                  \
       (SQLHSTMT handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER),                      \
       SetStatementAttribute(h, attribute, value))                                                 \
  PAIR(SQLGetStmtAttr, Statement,                                                                  \
       (SQLHSTMT handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER, SQLINTEGER * length), \
       GetStatementAttribute(h, attribute, value, length))                                         \
  PAIR(SQLTables, Statement,                                                                       \
       (SQLHSTMT handle, QIVO_TEXT*, SQLSMALLINT, QIVO_TEXT*, SQLSMALLINT, QIVO_TEXT * table,      \
        SQLSMALLINT tableLength, QIVO_TEXT * types, SQLSMALLINT typesLength),                      \
       CatalogResult(h, TablesResult(SessionOf(h), fromText(table, tableLength),                   \
                                     fromText(types, typesLength))))                               \
  PAIR(SQLColumns, Statement,                                                                      \
       (SQLHSTMT handle, QIVO_TEXT*, SQLSMALLINT, QIVO_TEXT*, SQLSMALLINT, QIVO_TEXT * table,      \
        SQLSMALLINT tableLength, QIVO_TEXT * column, SQLSMALLINT columnLength),                    \
       CatalogResult(h, ColumnsResult(SessionOf(h), fromText(table, tableLength),                  \
                                      fromText(column, columnLength))))                            \
  PAIR(SQLStatistics, Statement,                                                                   \
       (SQLHSTMT handle, QIVO_TEXT*, SQLSMALLINT, QIVO_TEXT*, SQLSMALLINT, QIVO_TEXT * table,      \
        SQLSMALLINT tableLength, SQLUSMALLINT unique, SQLUSMALLINT),                               \
       CatalogResult(h, StatisticsResult(SessionOf(h), fromText(table, tableLength),               \
                                         unique == SQL_INDEX_UNIQUE)))                             \
  PAIR(SQLPrimaryKeys, Statement,                                                                  \
       (SQLHSTMT handle, QIVO_TEXT*, SQLSMALLINT, QIVO_TEXT*, SQLSMALLINT, QIVO_TEXT * table,      \
        SQLSMALLINT tableLength),                                                                  \
       CatalogResult(h, PrimaryKeysResult(SessionOf(h), fromText(table, tableLength))))            \
  PAIR(SQLSpecialColumns, Statement,                                                               \
       (SQLHSTMT handle, SQLUSMALLINT identifier, QIVO_TEXT*, SQLSMALLINT, QIVO_TEXT*,             \
        SQLSMALLINT, QIVO_TEXT * table, SQLSMALLINT tableLength, SQLUSMALLINT, SQLUSMALLINT),      \
       CatalogResult(                                                                              \
           h, SpecialColumnsResult(SessionOf(h), fromText(table, tableLength), identifier)))       \
  PAIR(SQLGetTypeInfo, Statement, (SQLHSTMT handle, SQLSMALLINT type),                             \
       CatalogResult(h, TypeInfoResult(type)))

// The diagnostics functions take the handle's lock themselves and must leave its diagnostics.
#define QIVO_DIAGNOSTIC_PAIRS(PAIR)                                                            \
  PAIR(SQLGetDiagRec,                                                                          \
       (SQLSMALLINT kind, SQLHANDLE handle, SQLSMALLINT record, QIVO_TEXT * state,             \
        SQLINTEGER * native, QIVO_TEXT * message, SQLSMALLINT capacity, SQLSMALLINT * length), \
       DiagRecord(kind, handle, record, state, native, message, capacity, length, QIVO_WIDE))  \
  PAIR(SQLGetDiagField,                                                                        \
       (SQLSMALLINT kind, SQLHANDLE handle, SQLSMALLINT record, SQLSMALLINT field,             \
        SQLPOINTER value, SQLSMALLINT capacity, SQLSMALLINT * length),                         \
       DiagField(kind, handle, record, field, value, capacity, length, QIVO_WIDE))

#define QIVO_GUARDED(name, traced, Kind, parameters, call)                            \
  DRIVER_EXPORT SQLRETURN name parameters {                                           \
    return Guarded<Kind>(traced, handle, [&](auto& h) -> SQLRETURN { return call; }); \
  }
#define QIVO_NARROW_ENTRY(name, Kind, parameters, call) \
  QIVO_GUARDED(name, #name, Kind, parameters, call)
#define QIVO_WIDE_ENTRY(name, Kind, parameters, call) \
  QIVO_GUARDED(name##W, #name "W", Kind, parameters, call)
#define QIVO_NARROW_DIAGNOSTIC(name, parameters, call) \
  DRIVER_EXPORT SQLRETURN name parameters { return call; }
#define QIVO_WIDE_DIAGNOSTIC(name, parameters, call) \
  DRIVER_EXPORT SQLRETURN name##W parameters { return call; }

#define QIVO_TEXT SQLCHAR
#define QIVO_WIDE false
QIVO_TEXT_PAIRS(QIVO_NARROW_ENTRY)
QIVO_DIAGNOSTIC_PAIRS(QIVO_NARROW_DIAGNOSTIC)
#undef QIVO_TEXT
#undef QIVO_WIDE

#define QIVO_TEXT SQLWCHAR
#define QIVO_WIDE true
QIVO_TEXT_PAIRS(QIVO_WIDE_ENTRY)
QIVO_DIAGNOSTIC_PAIRS(QIVO_WIDE_DIAGNOSTIC)
#undef QIVO_TEXT
#undef QIVO_WIDE

// ---- the entry points that manage handles themselves ----------------------------------------

DRIVER_EXPORT SQLRETURN SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
  // Guarded is not used here because it needs an existing handle of a type fixed at compile time.
  // Here the kind is known only at run time, and for SQL_HANDLE_ENV there is no parent at all:
  // input is then SQL_NULL_HANDLE. Checking input against type, taking any lock on the parent and
  // filling output are therefore left to AllocHandle, whose return code goes back unchanged.
  return AllocHandle(type, input, output);
}

// This stays outside Guarded for the sake of lifetime. Guarded works under the lock of the handle
// it is given, and that mutex is part of the object being freed; releasing it after the object is
// gone would touch freed memory. FreeHandle thus has to do its own locking and checking, and it
// also serves SQL_DROP in SQLFreeStmt below, so a change to it affects both ways of ending a
// statement.
DRIVER_EXPORT SQLRETURN SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
  return FreeHandle(type, handle);
}

// Two different jobs share this function. SQL_DROP ends the statement, and the handle must not be
// used afterwards. The other options, SQL_CLOSE, SQL_UNBIND and SQL_RESET_PARAMS, release
// something the statement holds and leave the handle usable, so they run under its lock like the
// calls in the tables above.
DRIVER_EXPORT SQLRETURN SQLFreeStmt(SQLHSTMT handle, SQLUSMALLINT option) {
  // This test has to come before Guarded. Inside the lambda the statement's mutex would be held
  // while the statement itself was destroyed. An application calling with SQL_DROP gets the same
  // result as from SQLFreeHandle with SQL_HANDLE_STMT, since both end in the same call.
  if (option == SQL_DROP) return FreeHandle(SQL_HANDLE_STMT, handle);
  // Written out by hand and not as a table row because of the branch above. The name is given as a
  // string, as the macros do with #name, and has to be kept in step with the function's own.
  return Guarded<Statement>("SQLFreeStmt", handle, [&](Statement& s) -> SQLRETURN {
    // An option that is none of the known ones arrives here too, so FreeStatementPart is the place
    // that has to answer it.
    return FreeStatementPart(s, option);
  });
}

// The handle's type depends on kind, a run-time value, while Guarded takes its type as a template
// argument, so the choice is made by hand before a connection is assumed. The checks run from the
// cheapest on, and none of them reads through the handle: with kind SQL_HANDLE_STMT the answer is
// SQL_INVALID_HANDLE whatever the pointer holds.
DRIVER_EXPORT SQLRETURN SQLEndTran(SQLSMALLINT kind, SQLHANDLE handle, SQLSMALLINT completion) {
  // Comes before the test of kind so that a null environment is refused too, and does not get the
  // success below.
  if (handle == nullptr) return SQL_INVALID_HANDLE;
  // Nothing is committed or rolled back on this path, and completion is not looked at:
  // SQL_ROLLBACK on an environment returns success and leaves the work of its connections as it is
  // until the call for each connection arrives. The environment's lock and diagnostics are not
  // touched either.
  if (kind == SQL_HANDLE_ENV) return SQL_SUCCESS;  // the driver manager asks each connection
  // From here on the handle is claimed to be a connection, which is what allows the fixed
  // Connection type in the next call.
  if (kind != SQL_HANDLE_DBC) return SQL_INVALID_HANDLE;
  return Guarded<Connection>("SQLEndTran", handle, [&](Connection& c) -> SQLRETURN {
    // The completion is passed on as it came, so telling SQL_COMMIT (0) from SQL_ROLLBACK (1), and
    // from any other value, is up to EndTransaction. It runs under the connection's lock, and its
    // return code becomes the result of the lambda.
    return EndTransaction(c, completion);
  });
}

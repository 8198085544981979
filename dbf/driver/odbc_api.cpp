// The ODBC entry points the driver manager calls (unixODBC's on Linux, odbc32 on Windows). Each
// one takes its handle's lock, clears the handle's diagnostics, does its work through the SQL layer
// and converts between ODBC buffers and values; nothing thrown inside escapes into the driver
// manager.
#include "base/odbc_headers.hpp"

// After the ODBC headers: Windows' <odbcinst.h> needs <windows.h> first.
#include <odbcinst.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "dbf/driver/catalog.hpp"
#include "dbf/driver/connection_string.hpp"
#include "dbf/driver/conversion.hpp"
#include "dbf/driver/handles.hpp"
#include "dbf/driver/info.hpp"
#include "dbf/driver/text.hpp"
#include "dbf/sql/parser.hpp"

// The entry points are the library's only exports: on Linux by visibility (exports.map names the
// same SQL* functions), on Windows by dllexport, which is then the DLL's whole export table.
#ifdef _WIN32
#define DRIVER_EXPORT extern "C" __declspec(dllexport)
#else
// The driver manager looks these functions up by name, so extern "C" keeps the names free of C++
// mangling, and the visibility attribute exports them even when the library is built with hidden
// symbols.
#define DRIVER_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace qivo::dbf::driver {
namespace {

// QIVODBF_TRACE=<file> appends one line per call: what support needs to see what a client asked.
void trace(const char* function, SQLRETURN code) {
  // The environment variable is read once, on the first traced call, and the pointer is kept for
  // the life of the process. Changing the variable afterwards has no effect on a running client.
  static const char* const path = std::getenv("QIVODBF_TRACE");
  if (path == nullptr || *path == '\0') return;
  // The file is opened and closed again for each line, so what was written survives a crash of the
  // client in a later call. If it can't be opened, the line is dropped and the ODBC call itself
  // goes on unaffected.
  if (FILE* out = std::fopen(path, "a")) {
    std::fprintf(out, "%s = %d\n", function, static_cast<int>(code));
    std::fclose(out);
  }
}

// Common frame of the entry points that work on an existing handle: H is the handle type the
// caller expects and body does the work and returns the ODBC code. The body runs with the handle's
// mutex held and the old diagnostics gone, so it must not lock the same handle again (std::mutex
// is not recursive), nor delete the handle, nor read diagnostics of an earlier call.
template <class H, class Body>
SQLRETURN guarded(const char* function, SQLHANDLE handle, Body&& body) {
  // Checked before the cast, because without an object there is no mutex to lock and no place to
  // record a diagnostic. Such a call is not traced either.
  if (handle == nullptr) return SQL_INVALID_HANDLE;
  auto& h = *static_cast<H*>(handle);
  SQLRETURN code = SQL_ERROR;
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    // Diagnostics belong to the latest call on the handle. Clearing them here also lets
    // withWarnings treat a non-empty list as warnings of the current call.
    h.diagnostics.clear();
    // An exception must not unwind into the driver manager, which calls through a C interface.
    // bad_alloc is caught first because it derives from std::exception and would otherwise be
    // reported as HY000 instead of HY001.
    try {
      code = body(h);
    } catch (const std::bad_alloc&) {
      code = h.Fail("HY001", "Memory allocation error");
    } catch (const std::exception& fault) {
      code = h.Fail("HY000", std::string("Internal error: ") + fault.what());
    } catch (...) {
      code = h.Fail("HY000", "Internal error");
    }
    // Stored while the lock is still held, so that diagField can answer SQL_DIAG_RETURNCODE for
    // the last guarded call.
    h.lastReturn = code;
  }
  // Written after the lock is released, so slow file output does not hold up another thread
  // waiting for this handle.
  trace(function, code);
  return code;
}

// Raises a plain success to SQL_SUCCESS_WITH_INFO when the call has recorded a diagnostic, which
// tells the application to fetch it. Other codes, such as an error or SQL_NO_DATA, pass through
// unchanged.
SQLRETURN withWarnings(Handle& h, SQLRETURN code) {
  if (code == SQL_SUCCESS && !h.diagnostics.empty()) return SQL_SUCCESS_WITH_INFO;
  return code;
}

// A text answer into an application buffer, narrow or wide; `inBytes` says whether the buffer
// length and the reported length count bytes (else characters).
bool putText(Handle& h, bool wide, std::string_view value, SQLPOINTER buffer, SQLLEN capacity,
             bool inBytes, SQLLEN* length) {
  // PutWide counts in characters, while some ODBC calls give and expect bytes, so the wide branch
  // converts in both directions. With a 2-byte SQLWCHAR, a 20-byte buffer is passed on as 10
  // characters, and a text of 15 characters is reported as 30 bytes. In the narrow branch both
  // counts are the same and inBytes plays no part.
  bool whole = true;
  SQLLEN full = 0;
  if (wide) {
    whole = PutWide(value, static_cast<SQLWCHAR*>(buffer),
                    inBytes ? capacity / static_cast<SQLLEN>(sizeof(SQLWCHAR)) : capacity, &full);
    if (inBytes) full *= static_cast<SQLLEN>(sizeof(SQLWCHAR));
  } else {
    whole = PutNarrow(value, static_cast<SQLCHAR*>(buffer), capacity, &full);
  }
  // The length reported is that of the full text even when the buffer was too small, so the
  // application can allocate enough and ask again.
  if (length != nullptr) *length = full;
  if (!whole) h.Warn("01004", "String data, right truncated");
  return whole;
}

// Adapter for the ODBC calls whose length argument is narrower than SQLLEN, such as SQLSMALLINT*
// or SQLINTEGER*. The length goes through a local SQLLEN, since putText writing straight into a
// smaller variable would overwrite the memory behind it. The result of putText is dropped because
// a truncation is already recorded as 01004, which callers turn into a return code with
// withWarnings.
template <class Length>
void putTextAs(Handle& h, bool wide, std::string_view value, SQLPOINTER buffer, SQLLEN capacity,
               bool inBytes, Length* length) {
  SQLLEN full = 0;
  putText(h, wide, value, buffer, capacity, inBytes, &full);
  if (length != nullptr) *length = static_cast<Length>(full);
}

// ---- connections -------------------------------------------------------------------------

SQLRETURN connect(Connection& c, const std::map<std::string, std::string>& keywords,
                  const std::string& text) {
  // A second connect on an open connection is refused before anything is touched, so the running
  // session and its statements stay as they are.
  if (c.connected) return c.Fail("08002", "Connection name in use");
  auto session = SessionFrom(keywords);
  if (!session) {
    // A setting the driver understands but does not support gives HYC00. Other failures to build
    // the session give 08001, the state for a client that can't establish the connection.
    const bool refused = session.error().kind() == ErrorKind::kNotSupported;
    return c.Fail(refused ? "HYC00" : "08001", session.error().message());
  }
  // The connection is changed only after the session was built, so a failed attempt leaves it
  // unconnected and the application can try again on the same handle.
  c.session = std::move(*session);
  c.connectionText = text;
  c.connected = true;
  return SQL_SUCCESS;
}

// Fills keywords a DSN defines in odbc.ini (those the connection string did not give itself).
void addDsnKeywords(std::map<std::string, std::string>& keywords, const std::string& dsn) {
  // The names are spelled as they are looked up in odbc.ini, while the keyword map is keyed in
  // upper case. A new DSN setting has to be added here, or it is read from connection strings but
  // not from a DSN.
  static constexpr const char* kKeys[] = {"SourceType", "SourceDB", "Exclusive",      "Collate",
                                          "NULL",       "DELETED",  "BACKGROUNDFETCH"};
  for (const char* key : kKeys) {
    std::string upper = key;
    // toupper is undefined for negative values other than EOF, hence the step through unsigned
    // char.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // A keyword already in the map came from the connection string and wins over the DSN. With
    // Exclusive given in both places, the entry in odbc.ini is not even read.
    if (keywords.count(upper) != 0) continue;
    char value[4096] = {};
    const int got =
        SQLGetPrivateProfileString(dsn.c_str(), key, "", value, sizeof value, "odbc.ini");
    // The lookup uses an empty default, so a missing entry and an empty one look the same here.
    // Both leave the keyword out of the map, and SessionFrom sees it as not given.
    if (got > 0 && value[0] != '\0') keywords[upper] = value;
  }
}

// Connects from a connection string and hands the same string back as the completed one. The DSN's
// settings are added to the keywords but not to the returned text, so a client that stores the
// text picks up later changes in odbc.ini when it connects again.
SQLRETURN driverConnect(Connection& c, const std::string& in, SQLPOINTER out, SQLLEN outCapacity,
                        SQLSMALLINT* outLength, bool wide) {
  auto keywords = ParseConnectionString(in);
  // The second argument refers to a value inside the map that is being filled. That holds because
  // inserting into a std::map leaves references to other elements valid, and DSN is not among the
  // keys that get added.
  if (keywords.count("DSN") != 0 && !keywords["DSN"].empty())
    addDsnKeywords(keywords, keywords["DSN"]);
  const SQLRETURN code = connect(c, keywords, in);
  if (!SQL_SUCCEEDED(code)) return code;
  // Here the buffer size and the length count characters, not bytes, hence false for inBytes. A
  // connection string that doesn't fit does not undo the connect; it only changes the result to
  // SQL_SUCCESS_WITH_INFO.
  putTextAs(c, wide, in, out, outCapacity, false, outLength);
  return withWarnings(c, SQL_SUCCESS);
}

// Connects by data source name alone. An empty name is refused with IM002. Otherwise the settings
// come from odbc.ini, and the text kept for the connection is built as if the client had passed a
// connection string: a DSN called sales gives "DSN=sales".
SQLRETURN connectDsn(Connection& c, const std::string& dsn) {
  std::map<std::string, std::string> keywords;
  if (dsn.empty()) return c.Fail("IM002", "Data source name not found");
  addDsnKeywords(keywords, dsn);
  return connect(c, keywords, "DSN=" + dsn);
}

// ---- statements --------------------------------------------------------------------------

sql::Session sessionOf(Statement& s) {
  // Returns a copy, so the connection's lock is held only while copying and not while a query
  // runs. Callers already hold the statement's lock, which fixes the order: statement first, then
  // connection. Code that holds a connection's lock must not wait for a statement's lock, or two
  // threads could block each other.
  std::lock_guard<std::mutex> lock(s.connection->mutex);
  return s.connection->session;
}

// Any version other than SQL_OV_ODBC2 counts as ODBC 3 behaviour. It decides which type codes are
// reported and whether an UPDATE or DELETE without matching rows returns SQL_NO_DATA.
bool odbc3(const Statement& s) { return s.connection->environment->odbcVersion != SQL_OV_ODBC2; }

// Makes a finished result the statement's open cursor, for queries and catalog functions alike.
// All rows are already in memory, which is why the row count is known at once.
void openCursor(Statement& s, sql::ResultSet result) {
  s.CloseCursor();
  s.result = std::move(result);
  // One read position and one done flag per column, for SQLGetData. getData indexes both by column
  // without checking their size, so they must be sized together with the result.
  s.getDataOffset.assign(s.result->columns.size(), 0);
  s.getDataDone.assign(s.result->columns.size(), false);
  s.rowCount = static_cast<SQLLEN>(s.result->rows.size());
}

// Drops the cursor, the old statement and a pending data-at-execution round before parsing. After
// a syntax error nothing is prepared, so a following SQLExecute answers HY010 instead of running
// the previous statement. Parameter bindings are left alone, as ODBC lets an application bind
// before it prepares.
SQLRETURN prepare(Statement& s, const std::string& text) {
  s.CloseCursor();
  s.prepared.reset();
  s.needData = -1;
  auto parsed = sql::Parse(text);
  if (!parsed) return s.Fail(parsed.error());
  s.prepared = std::move(*parsed);
  return SQL_SUCCESS;
}

// A parameter the application sends with SQLPutData.
bool sentLater(const Statement& s, std::size_t index) {
  const ParameterBinding& binding = s.parameters[index];
  if (binding.indicator == nullptr) return false;
  // The bind offset is a number of bytes, so the pointer is moved as char* and then read as SQLLEN
  // again. It is read at the moment of use, because the application may change it between
  // executions without binding anew.
  const SQLLEN shift = s.paramBindOffset != nullptr ? *s.paramBindOffset : 0;
  const SQLLEN indicator =
      *reinterpret_cast<const SQLLEN*>(reinterpret_cast<const char*>(binding.indicator) + shift);
  // Two forms announce later data: SQL_DATA_AT_EXEC, and SQL_LEN_DATA_AT_EXEC(n), which encodes an
  // expected length as -100 - n. For n = 20 the indicator is -120, which is below the offset of
  // -100. Ordinary lengths are zero or more, and SQL_NULL_DATA is -1, so neither matches.
  return indicator == SQL_DATA_AT_EXEC || indicator <= SQL_LEN_DATA_AT_EXEC_OFFSET;
}

// Finds the next parameter whose value is still to be sent, after the given index, or -1 when
// there is none. Passing -1 starts at parameter 0. The upper bound is sentData.size(), so execute
// must size that vector to the parameter count first; bindings beyond the statement's parameters
// are not asked for.
int nextDataAtExecution(const Statement& s, int after) {
  for (std::size_t i = static_cast<std::size_t>(after + 1); i < s.sentData.size(); ++i) {
    if (sentLater(s, i)) return static_cast<int>(i);
  }
  return -1;
}

// Runs the prepared statement once its values are complete: straight from execute, or from
// SQLParamData after the last value was sent. It collects the values in parameter order, executes
// on a copy of the session, then either opens a cursor or stores a row count. It expects execute
// to have checked the bindings and sized sentData and sentNull.
SQLRETURN run(Statement& s) {
  const std::size_t count = static_cast<std::size_t>(s.prepared->parameterCount);
  std::vector<Value> values;
  values.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The indicator is read again here, after the SQLPutData calls, so the application must leave
    // it unchanged until the execution ends.
    const bool later = sentLater(s, i);
    // The null flag is tested before the data, since SQLParamData stores an empty string for a
    // parameter that received no bytes, and a NULL would otherwise arrive as an empty value.
    if (later && s.sentNull[i]) {
      values.emplace_back(Null{});  // SQLPutData with SQL_NULL_DATA
      continue;
    }
    auto value = ReadParameter(s.parameters[i], s.paramBindOffset,
                               later ? s.sentData[i] : std::optional<std::string>());
    // Parameters are numbered from 1 in the message, as in ODBC: index 0 is reported as "Parameter
    // 1". An unsupported type gives HYC00, other conversion failures give 22018. The statement has
    // not been executed at this point, so no table was changed.
    if (!value)
      return s.Fail(value.error().kind() == ErrorKind::kNotSupported ? "HYC00" : "22018",
                    "Parameter " + std::to_string(i + 1) + ": " + value.error().message());
    values.push_back(std::move(*value));
  }
  // Execution works on a private copy of the session, so other statements on the connection are
  // not blocked meanwhile. Changes to the copy are lost unless they are written back below.
  sql::Session session = sessionOf(s);
  auto outcome = sql::Execute(session, s.prepared->statement, values);
  if (s.paramsProcessed != nullptr) *s.paramsProcessed = 1;
  if (!outcome) {
    if (s.paramStatus != nullptr) s.paramStatus[0] = SQL_PARAM_ERROR;
    return s.Fail(outcome.error());
  }
  if (s.paramStatus != nullptr) s.paramStatus[0] = SQL_PARAM_SUCCESS;
  for (const auto& warning : outcome->warnings) s.Warn(StateOf(warning), warning.message);
  const auto& statement = s.prepared->statement;
  // These two kinds of SET statement change settings of the connection. Only the affected fields
  // are copied back, since assigning the whole session would overwrite what another statement may
  // have set in the meantime. A new SET statement that changes another field needs its own line
  // here.
  if (std::holds_alternative<sql::SetReprocess>(statement) ||
      std::holds_alternative<sql::SetDeleted>(statement)) {
    std::lock_guard<std::mutex> lock(s.connection->mutex);
    s.connection->session.locks = session.locks;
    s.connection->session.hideDeleted = session.hideDeleted;
  }
  if (outcome->resultSet) {
    openCursor(s, std::move(*outcome->resultSet));
    return withWarnings(s, SQL_SUCCESS);
  }
  // No result set means the statement reports a number of affected rows.
  s.rowCount = static_cast<SQLLEN>(outcome->rowCount);
  // Remembers that something was written outside autocommit, so endTransaction can refuse a
  // ROLLBACK. Under autocommit the flag becomes false, as each change then counts as committed.
  if (outcome->rowCount > 0) {
    std::lock_guard<std::mutex> lock(s.connection->mutex);
    s.connection->changedSinceCommit = !s.connection->autocommit;
  }
  const bool searched = std::holds_alternative<sql::Update>(statement) ||
                        std::holds_alternative<sql::Delete>(statement);
  // ODBC 3 reports a searched UPDATE or DELETE that matched no row as SQL_NO_DATA, while ODBC 2
  // applications expect success. An INSERT or another statement with a count of 0 still returns
  // success.
  if (searched && outcome->rowCount == 0 && odbc3(s)) return SQL_NO_DATA;
  return withWarnings(s, SQL_SUCCESS);
}

// Starts an execution: checks the preconditions, resets what the last run left and finds out
// whether values will be sent later. If so it returns SQL_NEED_DATA and the work is finished by
// SQLParamData, which calls run; otherwise run is called at once.
SQLRETURN execute(Statement& s) {
  if (!s.prepared) return s.Fail("HY010", "Function sequence error: no statement is prepared");
  if (s.paramsetSize != 1) return s.Fail("HYC00", "Arrays of parameters are not supported");
  s.CloseCursor();
  // -1 says that no count is known, which is what SQLRowCount reports if the execution fails
  // before it has a result.
  s.rowCount = -1;
  const std::size_t count = static_cast<std::size_t>(s.prepared->parameterCount);
  // Makes the loops over the statement's parameters stay inside the vector. Entries added here are
  // not bound, so the check below rejects them: with three markers and two bindings the message
  // names parameter 3. The vector is not shrunk, and extra bindings are ignored.
  if (s.parameters.size() < count) s.parameters.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (!s.parameters[i].bound) {
      return s.Fail("07002", "COUNT field incorrect: parameter " + std::to_string(i + 1) +
                                 " has no value bound");
    }
  }
  // Values sent for an earlier execution must not leak into this one, so both vectors start fresh,
  // with one entry per parameter of the statement.
  s.sentData.assign(count, std::nullopt);
  s.sentNull.assign(count, false);
  s.needData = nextDataAtExecution(s, -1);
  // Separates "waiting for the first SQLParamData" from "receiving data for needData". SQLPutData
  // is refused until SQLParamData has set it.
  s.needDataStarted = false;
  if (s.needData >= 0) return SQL_NEED_DATA;
  return run(s);
}

// Columns of the open result if there is one, else those the prepared statement would deliver, so
// an application can ask between prepare and execute. With neither, the list is empty. An empty
// optional means that describing failed and the diagnostic is already recorded, so callers just
// return SQL_ERROR.
std::optional<std::vector<sql::ColumnInfo>> columnsOf(Statement& s) {
  if (s.result) return s.result->columns;
  if (!s.prepared) return std::vector<sql::ColumnInfo>{};
  auto described = sql::DescribeColumns(sessionOf(s), s.prepared->statement);
  if (!described) {
    s.Fail(described.error());
    return std::nullopt;
  }
  return *described;
}

SQLRETURN describeColumn(Statement& s, SQLUSMALLINT number, SQLPOINTER name, SQLSMALLINT capacity,
                         SQLSMALLINT* nameLength, SQLSMALLINT* type, SQLULEN* size,
                         SQLSMALLINT* decimals, SQLSMALLINT* nullable, bool wide) {
  auto columns = columnsOf(s);
  if (!columns) return SQL_ERROR;
  // Columns count from 1. Column 0, the bookmark column in ODBC, is rejected, and with an empty
  // column list each number is out of range.
  if (number < 1 || number > columns->size()) return s.Fail("07009", "Invalid descriptor index");
  const sql::ColumnInfo& info = (*columns)[number - 1];
  // The length of a column name is counted in characters here, unlike the text answers of
  // colAttribute, which count bytes. A name that was cut still lets the other outputs be filled,
  // and the call ends with SQL_SUCCESS_WITH_INFO.
  putTextAs(s, wide, info.name, name, capacity, false, nameLength);
  if (type != nullptr) *type = SqlTypeOf(info.kind, odbc3(s));
  if (size != nullptr) *size = info.size;
  if (decimals != nullptr) *decimals = static_cast<SQLSMALLINT>(info.decimals);
  if (nullable != nullptr) *nullable = info.nullable ? SQL_NULLABLE : SQL_NO_NULLS;
  return withWarnings(s, SQL_SUCCESS);
}

// Answers one attribute of one column, either through the text buffer or through the numeric
// pointer, depending on the field. The other output is left untouched. Where ODBC 2 and ODBC 3 use
// different numbers for the same question, both identifiers are listed at the same case.
SQLRETURN colAttribute(Statement& s, SQLUSMALLINT number, SQLUSMALLINT field, SQLPOINTER text,
                       SQLSMALLINT capacity, SQLSMALLINT* textLength, SQLLEN* numeric, bool wide) {
  auto columns = columnsOf(s);
  if (!columns) return SQL_ERROR;
  // The count does not concern a single column, so it is answered before the column number is
  // checked. It also works for a statement without columns, giving 0.
  if (field == SQL_DESC_COUNT || field == SQL_COLUMN_COUNT) {
    if (numeric != nullptr) *numeric = static_cast<SQLLEN>(columns->size());
    return SQL_SUCCESS;
  }
  if (number < 1 || number > columns->size()) return s.Fail("07009", "Invalid descriptor index");
  const sql::ColumnInfo& info = (*columns)[number - 1];
  const auto number_ = [&](SQLLEN value) {
    if (numeric != nullptr) *numeric = value;
    return SQL_SUCCESS;
  };
  const auto text_ = [&](const std::string& value) {
    putTextAs(s, wide, value, text, capacity, true, textLength);
    return withWarnings(s, SQL_SUCCESS);
  };
  const bool character = info.kind == sql::ColumnKind::kChar ||
                         info.kind == sql::ColumnKind::kVarChar ||
                         info.kind == sql::ColumnKind::kLongChar;
  switch (field) {
    case SQL_DESC_NAME:
    case SQL_DESC_LABEL:
    case SQL_DESC_BASE_COLUMN_NAME:
    case SQL_COLUMN_NAME:
      return text_(info.name);
    case SQL_DESC_TYPE_NAME:
    case SQL_DESC_LOCAL_TYPE_NAME:
      return text_(TypeNameOf(info.kind));
    case SQL_DESC_TABLE_NAME:
    case SQL_DESC_BASE_TABLE_NAME:
    case SQL_DESC_SCHEMA_NAME:
    case SQL_DESC_CATALOG_NAME:
      // DBF results carry no table, schema or catalog name here. The empty text is the regular
      // answer for "not available" and not an error.
      return text_("");
    case SQL_DESC_LITERAL_PREFIX:
    case SQL_DESC_LITERAL_SUFFIX:
      return text_(character ? "'" : "");
    case SQL_DESC_CONCISE_TYPE:
      return number_(SqlTypeOf(info.kind, odbc3(s)));
    // The concise type tells dates and timestamps apart, while the verbose type groups both under
    // SQL_DATETIME. A date column therefore gives SQL_TYPE_DATE for SQL_DESC_CONCISE_TYPE and
    // SQL_DATETIME here.
    case SQL_DESC_TYPE: {
      const SQLSMALLINT type = SqlTypeOf(info.kind, odbc3(s));
      return number_(type == SQL_TYPE_DATE || type == SQL_TYPE_TIMESTAMP ? SQL_DATETIME : type);
    }
    case SQL_DESC_LENGTH:
    case SQL_COLUMN_LENGTH:
    case SQL_DESC_PRECISION:
    case SQL_COLUMN_PRECISION:
      return number_(static_cast<SQLLEN>(info.size));
    case SQL_DESC_OCTET_LENGTH:
      // Character columns count two bytes per character, enough for a client that reads them as
      // 2-byte wide text: a column of size 10 reports 20. Other columns report their size as it
      // is.
      return number_(character ? static_cast<SQLLEN>(info.size) * 2
                               : static_cast<SQLLEN>(info.size));
    case SQL_DESC_SCALE:
    case SQL_COLUMN_SCALE:
      return number_(info.decimals);
    case SQL_DESC_DISPLAY_SIZE:
      return number_(DisplaySizeOf(info));
    case SQL_DESC_NULLABLE:
    case SQL_COLUMN_NULLABLE:
      return number_(info.nullable ? SQL_NULLABLE : SQL_NO_NULLS);
    case SQL_DESC_UNSIGNED:
      // Signedness means nothing for text and dates, and ODBC asks for SQL_TRUE on columns that
      // are not numeric.
      return number_(character || info.kind == sql::ColumnKind::kDate ||
                             info.kind == sql::ColumnKind::kTimestamp
                         ? SQL_TRUE
                         : SQL_FALSE);
    case SQL_DESC_CASE_SENSITIVE:
      return number_(character ? SQL_TRUE : SQL_FALSE);
    case SQL_DESC_SEARCHABLE:
      return number_(SQL_PRED_BASIC);
    case SQL_DESC_UPDATABLE:
      return number_(SQL_ATTR_READWRITE_UNKNOWN);
    case SQL_DESC_AUTO_UNIQUE_VALUE:
    case SQL_DESC_FIXED_PREC_SCALE:
      return number_(SQL_FALSE);
    case SQL_DESC_NUM_PREC_RADIX:
      // The precision of these kinds is counted in decimal digits, hence radix 10. For the other
      // kinds the radix does not apply and is 0.
      return number_(info.kind == sql::ColumnKind::kDecimal ||
                             info.kind == sql::ColumnKind::kInteger ||
                             info.kind == sql::ColumnKind::kDouble
                         ? 10
                         : 0);
    case SQL_DESC_UNNAMED:
      return number_(SQL_NAMED);
    default:
      return s.Fail("HY091", "Invalid descriptor field identifier");
  }
}

// Moves to the next row and delivers it into the bound columns. nextRow is the index of the row to
// be read next, so while a row is current that row is nextRow - 1, on which getData relies.
SQLRETURN fetch(Statement& s) {
  if (!s.result) return s.Fail("24000", "Invalid cursor state: no result set");
  // Cleared first, so after the end of the data or a failed start SQLGetData answers 24000 instead
  // of reading the previous row again.
  s.onRow = false;
  if (s.rowsFetched != nullptr) *s.rowsFetched = 0;
  // A maxRows of 0 means no limit. With maxRows 2 and five rows, two fetches succeed, and the
  // third finds nextRow equal to 2 and ends with SQL_NO_DATA.
  const bool limited = s.maxRows > 0 && s.nextRow >= s.maxRows;
  if (limited || s.nextRow >= s.result->rows.size()) {
    if (s.rowStatus != nullptr) s.rowStatus[0] = SQL_ROW_NOROW;
    return SQL_NO_DATA;
  }
  const auto& row = s.result->rows[s.nextRow++];
  s.onRow = true;
  // Long values can be read in pieces, and the positions apply to one row, so each new row starts
  // its columns from the beginning. Delivery to bound columns below does not move them, so a bound
  // column can still be read with SQLGetData.
  std::fill(s.getDataOffset.begin(), s.getDataOffset.end(), 0);
  std::fill(s.getDataDone.begin(), s.getDataDone.end(), false);
  // A byte offset added to both the data buffer and the indicator of each binding, which lets an
  // application fill another row of its own memory without binding again.
  const SQLLEN shift = s.rowBindOffset != nullptr ? *s.rowBindOffset : 0;
  bool warned = false;
  // Both limits are needed: an application may bind fewer columns than the result has, or more,
  // and bindings beyond the row are ignored.
  for (std::size_t i = 0; i < s.columns.size() && i < row.size(); ++i) {
    const ColumnBinding& binding = s.columns[i];
    if (!binding.bound) continue;
    const sql::ColumnInfo& info = s.result->columns[i];
    const SQLSMALLINT cType =
        binding.cType == SQL_C_DEFAULT ? DefaultCTypeOf(info.kind) : binding.cType;
    // A null buffer stays null and is not shifted, since adding an offset would turn it into a bad
    // address that no longer looks unbound. This happens when an application binds just the
    // indicator.
    auto* buffer = binding.buffer != nullptr ? static_cast<char*>(binding.buffer) + shift : nullptr;
    auto* indicator =
        binding.indicator != nullptr
            ? reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(binding.indicator) + shift)
            : nullptr;
    const Delivery delivered =
        Deliver(row[i], info, cType, buffer, binding.bufferLength, indicator, 0);
    // The first column that can't be converted ends the fetch, and later columns are not
    // delivered. nextRow has already advanced, so the next SQLFetch goes on with the following
    // row.
    if (delivered.code == SQL_ERROR) {
      if (s.rowStatus != nullptr) s.rowStatus[0] = SQL_ROW_ERROR;
      return s.Fail(delivered.state, delivered.message + " (column " + std::to_string(i + 1) + ")");
    }
    // A warning such as a truncation does not stop the row. It is recorded, the remaining columns
    // are delivered, and the row status and return code show it at the end.
    if (delivered.code == SQL_SUCCESS_WITH_INFO) {
      s.Warn(delivered.state, delivered.message);
      warned = true;
    }
  }
  if (s.rowsFetched != nullptr) *s.rowsFetched = 1;
  if (s.rowStatus != nullptr) {
    s.rowStatus[0] = warned ? SQL_ROW_SUCCESS_WITH_INFO : SQL_ROW_SUCCESS;
    // One fetch delivers a single row, so further entries of a larger status array are marked as
    // holding none.
    for (SQLULEN i = 1; i < s.rowArraySize; ++i) s.rowStatus[i] = SQL_ROW_NOROW;
  }
  return warned ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// Reads one column of the current row, whole or in pieces. For piecewise types getDataOffset keeps
// where the next call goes on, and getDataDone makes the call after the last piece return
// SQL_NO_DATA, which is how an application's read loop ends.
SQLRETURN getData(Statement& s, SQLUSMALLINT number, SQLSMALLINT cType, SQLPOINTER buffer,
                  SQLLEN capacity, SQLLEN* indicator) {
  if (!s.result || !s.onRow) return s.Fail("24000", "Invalid cursor state: no current row");
  if (number < 1 || number > s.result->columns.size()) {
    return s.Fail("07009", "Invalid descriptor index");
  }
  const std::size_t i = number - 1u;
  const sql::ColumnInfo& info = s.result->columns[i];
  if (cType == SQL_C_DEFAULT) cType = DefaultCTypeOf(info.kind);
  if (cType == SQL_ARD_TYPE) {
    cType =
        i < s.columns.size() && s.columns[i].bound ? s.columns[i].cType : DefaultCTypeOf(info.kind);
  }
  // Also reached on a second read of a fixed-size or NULL value, because such a value is complete
  // after one call. The next fetch clears the flag.
  if (s.getDataDone[i]) return SQL_NO_DATA;
  const Value& value = s.result->rows[s.nextRow - 1][i];
  const Delivery delivered =
      Deliver(value, info, cType, buffer, capacity, indicator, s.getDataOffset[i]);
  // Returns before the position and the done flag change, so after a failed conversion the
  // application can ask for the same column again with another C type.
  if (delivered.code == SQL_ERROR) return s.Fail(delivered.state, delivered.message);
  if (IsPiecewise(cType) && !IsNull(value)) {
    // If the first call ends with consumed at 10 and whole false, the next call passes 10 to
    // Deliver and continues there. When whole is true, the call after that gets SQL_NO_DATA.
    s.getDataOffset[i] = delivered.consumed;
    s.getDataDone[i] = delivered.whole;
  } else {
    s.getDataDone[i] = true;
  }
  if (delivered.code == SQL_SUCCESS_WITH_INFO) s.Warn(delivered.state, delivered.message);
  return delivered.code;
}

// ODBC passes both integers and pointers through the same argument, so the pointer's bits are also
// taken as a number and each case uses the form it needs. An option that can be replaced by the
// nearest supported one gives a 01S02 warning, while one that can't be honoured fails with HYC00.
SQLRETURN setStatementAttribute(Statement& s, SQLINTEGER attribute, SQLPOINTER value) {
  const auto number = static_cast<SQLULEN>(reinterpret_cast<std::uintptr_t>(value));
  switch (attribute) {
    case SQL_ATTR_ROW_ARRAY_SIZE:
    case SQL_ROWSET_SIZE:
      // The request is not refused outright: the size stays as it was and the warning tells the
      // application to expect one row per fetch. It can read the size in effect with
      // SQLGetStmtAttr.
      if (number != 1) {
        s.Warn("01S02", "Option value changed: only one row is fetched at a time");
        return SQL_SUCCESS_WITH_INFO;
      }
      s.rowArraySize = 1;
      return SQL_SUCCESS;
    case SQL_ATTR_ROWS_FETCHED_PTR:
      // The pointer is kept and written by later fetches, so the application's variable has to
      // outlive them. The other pointer attributes here work the same way, and a null pointer
      // switches the output off.
      s.rowsFetched = static_cast<SQLULEN*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_ROW_STATUS_PTR:
      s.rowStatus = static_cast<SQLUSMALLINT*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
      s.rowBindOffset = static_cast<SQLLEN*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_ROW_BIND_TYPE:
      s.rowBindType = number;
      return SQL_SUCCESS;
    case SQL_ATTR_PARAMSET_SIZE:
      // Refused rather than replaced by 1, because an application that fills an array of
      // parameters would otherwise lose the rows after the first without an error.
      if (number != 1) return s.Fail("HYC00", "Arrays of parameters are not supported");
      s.paramsetSize = 1;
      return SQL_SUCCESS;
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
      s.paramsProcessed = static_cast<SQLULEN*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_PARAM_STATUS_PTR:
      s.paramStatus = static_cast<SQLUSMALLINT*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
      s.paramBindOffset = static_cast<SQLLEN*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_PARAM_BIND_TYPE:
      s.paramBindType = number;
      return SQL_SUCCESS;
    case SQL_ATTR_MAX_ROWS:
      s.maxRows = number;
      return SQL_SUCCESS;
    case SQL_ATTR_QUERY_TIMEOUT:
      s.queryTimeout = number;
      return SQL_SUCCESS;
    case SQL_ATTR_MAX_LENGTH:
      s.maxLength = number;
      return SQL_SUCCESS;
    case SQL_ATTR_NOSCAN:
      s.noScan = number;
      return SQL_SUCCESS;
    case SQL_ATTR_CURSOR_TYPE:
      // Many clients ask for a scrollable cursor by default. Substituting a forward-only one with
      // a warning lets them go on, where an error could stop them.
      if (number != SQL_CURSOR_FORWARD_ONLY) {
        s.Warn("01S02", "Option value changed: cursors are forward-only");
        return SQL_SUCCESS_WITH_INFO;
      }
      return SQL_SUCCESS;
    case SQL_ATTR_CONCURRENCY:
      if (number != SQL_CONCUR_READ_ONLY) {
        s.Warn("01S02", "Option value changed: cursors are read-only");
        return SQL_SUCCESS_WITH_INFO;
      }
      return SQL_SUCCESS;
    case SQL_ATTR_CURSOR_SCROLLABLE:
    case SQL_ATTR_USE_BOOKMARKS:
    case SQL_ATTR_ASYNC_ENABLE:
      // For these three attributes 0 is the "off" value, and off is how the driver works, so
      // setting it succeeds without storing anything.
      if (number != 0) return s.Fail("HYC00", "Optional feature not implemented");
      return SQL_SUCCESS;
    case SQL_ATTR_RETRIEVE_DATA:
    case SQL_ATTR_CURSOR_SENSITIVITY:
    case SQL_ATTR_KEYSET_SIZE:
    case SQL_ATTR_SIMULATE_CURSOR:
    case SQL_ATTR_ENABLE_AUTO_IPD:
    case SQL_ATTR_METADATA_ID:
      // Accepted without being stored. getStatementAttribute reports the same fixed value for them
      // whatever was set.
      return SQL_SUCCESS;
    default:
      return s.Fail("HY092", "Invalid attribute/option identifier " + std::to_string(attribute));
  }
}

// Counterpart of setStatementAttribute. Integers are written as SQLULEN and pointers as
// SQLPOINTER, so the application's variable must have that width; a 4-byte variable would be
// overrun on a 64-bit system.
SQLRETURN getStatementAttribute(Statement& s, SQLINTEGER attribute, SQLPOINTER value,
                                SQLINTEGER* length) {
  const auto put = [&](SQLULEN number) {
    if (value != nullptr) *static_cast<SQLULEN*>(value) = number;
    if (length != nullptr) *length = sizeof(SQLULEN);
    return SQL_SUCCESS;
  };
  const auto putPointer = [&](void* pointer) {
    if (value != nullptr) *static_cast<SQLPOINTER*>(value) = pointer;
    if (length != nullptr) *length = sizeof(SQLPOINTER);
    return SQL_SUCCESS;
  };
  switch (attribute) {
    case SQL_ATTR_ROW_ARRAY_SIZE:
    case SQL_ROWSET_SIZE:
      return put(s.rowArraySize);
    case SQL_ATTR_ROWS_FETCHED_PTR:
      return putPointer(s.rowsFetched);
    case SQL_ATTR_ROW_STATUS_PTR:
      return putPointer(s.rowStatus);
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
      return putPointer(s.rowBindOffset);
    case SQL_ATTR_ROW_BIND_TYPE:
      return put(s.rowBindType);
    case SQL_ATTR_PARAMSET_SIZE:
      return put(s.paramsetSize);
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
      return putPointer(s.paramsProcessed);
    case SQL_ATTR_PARAM_STATUS_PTR:
      return putPointer(s.paramStatus);
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
      return putPointer(s.paramBindOffset);
    case SQL_ATTR_PARAM_BIND_TYPE:
      return put(s.paramBindType);
    case SQL_ATTR_MAX_ROWS:
      return put(s.maxRows);
    case SQL_ATTR_QUERY_TIMEOUT:
      return put(s.queryTimeout);
    case SQL_ATTR_MAX_LENGTH:
      return put(s.maxLength);
    case SQL_ATTR_NOSCAN:
      return put(s.noScan);
    case SQL_ATTR_CURSOR_TYPE:
      return put(SQL_CURSOR_FORWARD_ONLY);
    case SQL_ATTR_CONCURRENCY:
      return put(SQL_CONCUR_READ_ONLY);
    case SQL_ATTR_CURSOR_SCROLLABLE:
      return put(SQL_NONSCROLLABLE);
    case SQL_ATTR_CURSOR_SENSITIVITY:
      return put(SQL_UNSPECIFIED);
    case SQL_ATTR_USE_BOOKMARKS:
      return put(SQL_UB_OFF);
    case SQL_ATTR_ASYNC_ENABLE:
      return put(SQL_ASYNC_ENABLE_OFF);
    case SQL_ATTR_RETRIEVE_DATA:
      return put(SQL_RD_ON);
    case SQL_ATTR_ROW_NUMBER:
      // nextRow already points behind the current row, so it equals that row's number counted from
      // 1: after the first fetch it is 1. Without a current row the answer is 0.
      return put(s.onRow ? s.nextRow : 0);
    case SQL_ATTR_KEYSET_SIZE:
    case SQL_ATTR_SIMULATE_CURSOR:
    case SQL_ATTR_ENABLE_AUTO_IPD:
    case SQL_ATTR_METADATA_ID:
      return put(0);
    default:
      return s.Fail("HY092", "Invalid attribute/option identifier " + std::to_string(attribute));
  }
}

// Shared end of the catalog functions. The caller has built the result before this runs, so what
// remains is to replace the statement's state: the old cursor and the prepared statement go, even
// when the catalog query failed. The result is then fetched like that of a SELECT.
SQLRETURN catalogResult(Statement& s, Result<sql::ResultSet> result) {
  s.CloseCursor();
  s.prepared.reset();
  if (!result) return s.Fail(result.error());
  openCursor(s, std::move(*result));
  return SQL_SUCCESS;
}

// ---- connection attributes and information ------------------------------------------------

SQLRETURN setConnectAttribute(Connection& c, SQLINTEGER attribute, SQLPOINTER value) {
  const auto number = static_cast<SQLULEN>(reinterpret_cast<std::uintptr_t>(value));
  switch (attribute) {
    case SQL_ATTR_AUTOCOMMIT:
      // Turning autocommit on commits, as ODBC says; here that is only forgetting the changes.
      c.autocommit = number != SQL_AUTOCOMMIT_OFF;
      if (c.autocommit) c.changedSinceCommit = false;
      return SQL_SUCCESS;
    case SQL_ATTR_LOGIN_TIMEOUT:
      // Stored so that getConnectAttribute can return it.
      c.loginTimeout = number;
      return SQL_SUCCESS;
    case SQL_ATTR_CONNECTION_TIMEOUT:
    case SQL_ATTR_ACCESS_MODE:
    case SQL_ATTR_QUIET_MODE:
    case SQL_ATTR_PACKET_SIZE:
    case SQL_ATTR_ODBC_CURSORS:
    case SQL_ATTR_TRACE:
    case SQL_ATTR_TRACEFILE:
    case SQL_ATTR_METADATA_ID:
    case SQL_ATTR_ANSI_APP:
    case SQL_ATTR_QUERY_TIMEOUT:
    case SQL_ATTR_MAX_ROWS:
    case SQL_ATTR_NOSCAN:
    case SQL_ATTR_MAX_LENGTH:
    case SQL_ATTR_RETRIEVE_DATA:
      // Clients and driver managers set these as a matter of course, so they are accepted and have
      // no effect here; an error could make a client give up the connection.
      return SQL_SUCCESS;
    case SQL_ATTR_TXN_ISOLATION:
      // Refused because changes go to the tables at once, so there is no isolation that could be
      // promised to the application.
      return c.Fail("HYC00", "Transaction isolation levels are not supported");
    default:
      return c.Fail("HY092", "Invalid attribute/option identifier " + std::to_string(attribute));
  }
}

// Numeric answers are written as 32-bit values, unlike statement attributes, which use SQLULEN.
// The text answer goes through putTextAs, with sizes in bytes.
SQLRETURN getConnectAttribute(Connection& c, SQLINTEGER attribute, SQLPOINTER value,
                              SQLINTEGER capacity, SQLINTEGER* length, bool wide) {
  const auto put = [&](SQLUINTEGER number) {
    if (value != nullptr) *static_cast<SQLUINTEGER*>(value) = number;
    if (length != nullptr) *length = sizeof(SQLUINTEGER);
    return SQL_SUCCESS;
  };
  switch (attribute) {
    case SQL_ATTR_AUTOCOMMIT:
      return put(c.autocommit ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF);
    case SQL_ATTR_CONNECTION_DEAD:
      return put(SQL_CD_FALSE);
    case SQL_ATTR_LOGIN_TIMEOUT:
      return put(static_cast<SQLUINTEGER>(c.loginTimeout));
    case SQL_ATTR_CONNECTION_TIMEOUT:
      return put(0);
    case SQL_ATTR_ACCESS_MODE:
      return put(SQL_MODE_READ_WRITE);
    case SQL_ATTR_TXN_ISOLATION:
      return put(0);
    case SQL_ATTR_CURRENT_CATALOG: {
      // The catalog is the folder of the session, which is defined only while the connection is
      // open.
      if (!c.connected) return c.Fail("08003", "Connection not open");
      putTextAs(c, wide, c.session.folder.string(), value, capacity, true, length);
      return withWarnings(c, SQL_SUCCESS);
    }
    default:
      return c.Fail("HY092", "Invalid attribute/option identifier " + std::to_string(attribute));
  }
}

SQLRETURN getInfo(Connection& c, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT capacity,
                  SQLSMALLINT* length, bool wide) {
  // Some information types may be asked for before connecting, so an unconnected handle is not an
  // error here and an empty folder is passed instead.
  auto info = InfoFor(type, c.connected ? c.session.folder.string() : std::string());
  if (!info) return c.Fail("HY096", "Information type out of range: " + std::to_string(type));
  switch (info->kind) {
    // The kind decides how many bytes are written. Applications pass a variable of exactly that
    // size, so an entry in InfoFor with the wrong kind would write past a 16-bit variable or leave
    // half of a 32-bit one unset.
    case InfoValue::Kind::kText:
      putTextAs(c, wide, info->text, value, capacity, true, length);
      return withWarnings(c, SQL_SUCCESS);
    case InfoValue::Kind::kSmall:
      if (value != nullptr) *static_cast<SQLUSMALLINT*>(value) = info->small;
      if (length != nullptr) *length = sizeof(SQLUSMALLINT);
      return SQL_SUCCESS;
    case InfoValue::Kind::kInteger:
      if (value != nullptr) *static_cast<SQLUINTEGER*>(value) = info->integer;
      if (length != nullptr) *length = sizeof(SQLUINTEGER);
      return SQL_SUCCESS;
  }
  return SQL_SUCCESS;
}

// ---- diagnostics ---------------------------------------------------------------------------

Handle* handleOf(SQLSMALLINT kind, SQLHANDLE handle) {
  if (handle == nullptr) return nullptr;
  if (kind != SQL_HANDLE_ENV && kind != SQL_HANDLE_DBC && kind != SQL_HANDLE_STMT) return nullptr;
  auto* h = static_cast<Handle*>(handle);
  return h->kind == kind ? h : nullptr;
}

// Reads one diagnostic record without going through guarded, because that would clear the list it
// is meant to read. For the same reason a failure here records no diagnostic of its own, and the
// codes alone tell the outcome.
SQLRETURN diagRecord(SQLSMALLINT kind, SQLHANDLE handle, SQLSMALLINT record, SQLPOINTER state,
                     SQLINTEGER* native, SQLPOINTER message, SQLSMALLINT capacity,
                     SQLSMALLINT* length, bool wide) {
  Handle* h = handleOf(kind, handle);
  if (h == nullptr) return SQL_INVALID_HANDLE;
  if (record < 1 || capacity < 0) return SQL_ERROR;
  std::lock_guard<std::mutex> lock(h->mutex);
  // Records count from 1, and SQL_NO_DATA behind the last one ends the application's loop. With
  // two diagnostics, records 1 and 2 succeed and record 3 gives SQL_NO_DATA.
  if (static_cast<std::size_t>(record) > h->diagnostics.size()) return SQL_NO_DATA;
  const Diagnostic& d = h->diagnostics[static_cast<std::size_t>(record) - 1];
  if (state != nullptr) {
    if (wide) {
      // An SQLSTATE has five characters, and with the terminator it needs 6. ODBC fixes this
      // buffer size, so it is not passed by the caller.
      PutWide(d.state, static_cast<SQLWCHAR*>(state), 6, nullptr);
    } else {
      PutNarrow(d.state, static_cast<SQLCHAR*>(state), 6, nullptr);
    }
  }
  if (native != nullptr) *native = d.native;
  SQLLEN full = 0;
  // The message capacity and its length count characters in both variants, in contrast to
  // diagField, which counts bytes. A cut message gives SQL_SUCCESS_WITH_INFO but no 01004 record,
  // as that would change the list being read.
  const bool whole = wide ? PutWide(d.message, static_cast<SQLWCHAR*>(message), capacity, &full)
                          : PutNarrow(d.message, static_cast<SQLCHAR*>(message), capacity, &full);
  if (length != nullptr) *length = static_cast<SQLSMALLINT>(full);
  return whole ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
}

// Answers a single field. Header fields describe the whole call and ignore the record number, so
// they are handled first; the fields of a record follow after the number has been checked. Like
// diagRecord it takes the lock itself and leaves the diagnostics as they are.
SQLRETURN diagField(SQLSMALLINT kind, SQLHANDLE handle, SQLSMALLINT record, SQLSMALLINT field,
                    SQLPOINTER value, SQLSMALLINT capacity, SQLSMALLINT* length, bool wide) {
  Handle* h = handleOf(kind, handle);
  if (h == nullptr) return SQL_INVALID_HANDLE;
  std::lock_guard<std::mutex> lock(h->mutex);
  const auto text = [&](const std::string& content) {
    SQLLEN full = 0;
    bool whole = true;
    if (wide) {
      // The capacity is in bytes and a wide character takes two, so 20 bytes hold 10 characters
      // including the terminator. The length is converted back to bytes below.
      whole = PutWide(content, static_cast<SQLWCHAR*>(value), capacity / 2, &full);
      full *= 2;
    } else {
      whole = PutNarrow(content, static_cast<SQLCHAR*>(value), capacity, &full);
    }
    if (length != nullptr) *length = static_cast<SQLSMALLINT>(full);
    return whole ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
  };
  switch (field) {
    case SQL_DIAG_NUMBER:
      if (value != nullptr)
        *static_cast<SQLINTEGER*>(value) = static_cast<SQLINTEGER>(h->diagnostics.size());
      return SQL_SUCCESS;
    case SQL_DIAG_RETURNCODE:
      if (value != nullptr) *static_cast<SQLRETURN*>(value) = h->lastReturn;
      return SQL_SUCCESS;
    case SQL_DIAG_ROW_COUNT:
    case SQL_DIAG_CURSOR_ROW_COUNT:
      if (kind != SQL_HANDLE_STMT) return SQL_ERROR;
      // The cast holds because handleOf has compared the object's own kind with the requested one,
      // and the line above limits it to statements.
      if (value != nullptr) *static_cast<SQLLEN*>(value) = static_cast<Statement*>(h)->rowCount;
      return SQL_SUCCESS;
    case SQL_DIAG_DYNAMIC_FUNCTION:
      return text("");
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
      if (value != nullptr) *static_cast<SQLINTEGER*>(value) = SQL_DIAG_UNKNOWN_STATEMENT;
      return SQL_SUCCESS;
    default:
      break;
  }
  // From here on a record is needed. Number 0 is valid for the header fields above, but not for
  // these.
  if (record < 1) return SQL_ERROR;
  if (static_cast<std::size_t>(record) > h->diagnostics.size()) return SQL_NO_DATA;
  const Diagnostic& d = h->diagnostics[static_cast<std::size_t>(record) - 1];
  switch (field) {
    case SQL_DIAG_SQLSTATE:
      return text(d.state);
    case SQL_DIAG_NATIVE:
      if (value != nullptr) *static_cast<SQLINTEGER*>(value) = d.native;
      return SQL_SUCCESS;
    case SQL_DIAG_MESSAGE_TEXT:
      return text(d.message);
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_SUBCLASS_ORIGIN:
      // The origin follows from how the state begins: HYC00, IM002 and 01S02 give "ODBC 3.0",
      // while 22018 and 01004 give "ISO 9075". Comparing rfind(..., 0) with 0 tests for a prefix
      // without searching the rest of the text.
      return text(d.state.rfind("IM", 0) == 0 || d.state.rfind("HY", 0) == 0 ||
                          d.state.rfind("01S", 0) == 0
                      ? "ODBC 3.0"
                      : "ISO 9075");
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_SERVER_NAME:
      return text("");
    case SQL_DIAG_COLUMN_NUMBER:
      if (value != nullptr) *static_cast<SQLINTEGER*>(value) = SQL_COLUMN_NUMBER_UNKNOWN;
      return SQL_SUCCESS;
    case SQL_DIAG_ROW_NUMBER:
      if (value != nullptr) *static_cast<SQLLEN*>(value) = SQL_ROW_NUMBER_UNKNOWN;
      return SQL_SUCCESS;
    default:
      return SQL_ERROR;
  }
}

// Frees a handle of this driver. Entry points that free handles call this, never SQLFreeHandle:
// in a process that also holds the driver manager, that name may stand for the manager's
// function, which does not know the driver's handles.
SQLRETURN freeHandle(SQLSMALLINT type, SQLHANDLE handle) {
  if (handle == nullptr) return SQL_INVALID_HANDLE;
  switch (type) {
    case SQL_HANDLE_ENV:
      delete static_cast<Environment*>(handle);
      return SQL_SUCCESS;
    case SQL_HANDLE_DBC: {
      auto* c = static_cast<Connection*>(handle);
      {
        std::lock_guard<std::mutex> lock(c->mutex);
        // An open connection still owns its session and statements, so SQLDisconnect has to come
        // first. The inner block ends before the delete, because the lock must be released while
        // its mutex still exists.
        if (c->connected) return c->Fail("HY010", "Function sequence error: disconnect first");
      }
      delete c;
      return SQL_SUCCESS;
    }
    case SQL_HANDLE_STMT: {
      auto* statement = static_cast<Statement*>(handle);
      {
        std::lock_guard<std::mutex> lock(statement->connection->mutex);
        // Taken out of the connection's set before it is deleted. Otherwise SQLDisconnect, which
        // deletes what is in the set, would free the same statement a second time.
        statement->connection->statements.erase(statement);
      }
      delete statement;
      return SQL_SUCCESS;
    }
    default:
      return SQL_ERROR;
  }
}

}  // namespace
}  // namespace qivo::dbf::driver

using namespace qivo::dbf::driver;  // NOLINT: the entry points below are the driver's surface

// ---- handles -------------------------------------------------------------------------------

DRIVER_EXPORT SQLRETURN SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
  // Creates a handle. An environment has no parent, while a connection or statement is made under
  // its parent's lock and with its parent's diagnostics, so a failure such as 08003 is read from
  // the input handle. The outer try is there for creating the environment, which does not pass
  // through guarded.
  if (output == nullptr) return SQL_ERROR;
  try {
    switch (type) {
      case SQL_HANDLE_ENV:
        *output = new Environment();
        return SQL_SUCCESS;
      case SQL_HANDLE_DBC:
        return guarded<Environment>("SQLAllocHandle(DBC)", input, [&](Environment& e) -> SQLRETURN {
          *output = new Connection(&e);
          return SQL_SUCCESS;
        });
      case SQL_HANDLE_STMT:
        return guarded<Connection>("SQLAllocHandle(STMT)", input, [&](Connection& c) -> SQLRETURN {
          if (!c.connected) return c.Fail("08003", "Connection not open");
          // Owned by the unique_ptr until it is registered, so if the insert throws, the statement
          // is freed. Once it is in the set, SQLDisconnect or SQLFreeHandle deletes it.
          auto statement = std::make_unique<Statement>(&c);
          c.statements.insert(statement.get());
          *output = statement.release();
          return SQL_SUCCESS;
        });
      default:
        *output = SQL_NULL_HANDLE;
        return SQL_ERROR;
    }
  } catch (...) {
    return SQL_ERROR;
  }
}

DRIVER_EXPORT SQLRETURN SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
  return freeHandle(type, handle);
}

DRIVER_EXPORT SQLRETURN SQLFreeStmt(SQLHSTMT handle, SQLUSMALLINT option) {
  // Dropping destroys the statement together with its mutex, so it can't run inside guarded, which
  // would still hold that mutex and afterwards write to the handle.
  if (option == SQL_DROP) return freeHandle(SQL_HANDLE_STMT, handle);
  return guarded<Statement>("SQLFreeStmt", handle, [&](Statement& s) -> SQLRETURN {
    switch (option) {
      case SQL_CLOSE:
        // Unlike SQLCloseCursor, this succeeds when no cursor is open, as ODBC defines for
        // SQL_CLOSE. The prepared statement and the bindings are not touched by this function, so
        // it can be executed again.
        s.CloseCursor();
        return SQL_SUCCESS;
      case SQL_UNBIND:
        s.columns.clear();
        return SQL_SUCCESS;
      case SQL_RESET_PARAMS:
        // Afterwards a statement with parameter markers can't run until its parameters are bound
        // again; execute answers 07002.
        s.parameters.clear();
        return SQL_SUCCESS;
      default:
        return s.Fail("HY092", "Invalid attribute/option identifier");
    }
  });
}

DRIVER_EXPORT SQLRETURN SQLSetEnvAttr(SQLHENV handle, SQLINTEGER attribute, SQLPOINTER value,
                                      SQLINTEGER) {
  return guarded<Environment>("SQLSetEnvAttr", handle, [&](Environment& e) -> SQLRETURN {
    // Integer attributes travel in the pointer argument itself, so the pointer is converted and
    // not followed.
    const auto number = static_cast<SQLINTEGER>(reinterpret_cast<std::intptr_t>(value));
    switch (attribute) {
      case SQL_ATTR_ODBC_VERSION:
        // Read by odbc3 at each use, so it affects type codes and empty updates on the existing
        // statements of this environment as well.
        e.odbcVersion = number;
        return SQL_SUCCESS;
      case SQL_ATTR_CONNECTION_POOLING:
      case SQL_ATTR_CP_MATCH:
      case SQL_ATTR_OUTPUT_NTS:
        return SQL_SUCCESS;
      default:
        return e.Fail("HY092", "Invalid attribute/option identifier");
    }
  });
}

DRIVER_EXPORT SQLRETURN SQLGetEnvAttr(SQLHENV handle, SQLINTEGER attribute, SQLPOINTER value,
                                      SQLINTEGER, SQLINTEGER* length) {
  return guarded<Environment>("SQLGetEnvAttr", handle, [&](Environment& e) -> SQLRETURN {
    SQLINTEGER answer = 0;
    switch (attribute) {
      case SQL_ATTR_ODBC_VERSION:
        answer = e.odbcVersion;
        break;
      case SQL_ATTR_OUTPUT_NTS:
        answer = SQL_TRUE;
        break;
      case SQL_ATTR_CONNECTION_POOLING:
      case SQL_ATTR_CP_MATCH:
        answer = 0;
        break;
      default:
        return e.Fail("HY092", "Invalid attribute/option identifier");
    }
    if (value != nullptr) *static_cast<SQLINTEGER*>(value) = answer;
    if (length != nullptr) *length = sizeof answer;
    return SQL_SUCCESS;
  });
}

// ---- connecting ----------------------------------------------------------------------------

DRIVER_EXPORT SQLRETURN SQLConnect(SQLHDBC handle, SQLCHAR* dsn, SQLSMALLINT dsnLength, SQLCHAR*,
                                   SQLSMALLINT, SQLCHAR*, SQLSMALLINT) {
  // The user name and password arguments are unnamed and ignored: the session is built from the
  // DSN's keywords alone.
  return guarded<Connection>("SQLConnect", handle, [&](Connection& c) -> SQLRETURN {
    return connectDsn(c, FromNarrow(dsn, dsnLength));
  });
}

DRIVER_EXPORT SQLRETURN SQLConnectW(SQLHDBC handle, SQLWCHAR* dsn, SQLSMALLINT dsnLength, SQLWCHAR*,
                                    SQLSMALLINT, SQLWCHAR*, SQLSMALLINT) {
  return guarded<Connection>("SQLConnectW", handle, [&](Connection& c) -> SQLRETURN {
    return connectDsn(c, FromWide(dsn, dsnLength));
  });
}

DRIVER_EXPORT SQLRETURN SQLDriverConnect(SQLHDBC handle, SQLHWND, SQLCHAR* in, SQLSMALLINT inLength,
                                         SQLCHAR* out, SQLSMALLINT outCapacity,
                                         SQLSMALLINT* outLength, SQLUSMALLINT) {
  // The window handle and the completion mode are ignored, so no dialog is shown, whatever the
  // application asks for. What is missing from the string and the DSN ends as an error of connect.
  return guarded<Connection>("SQLDriverConnect", handle, [&](Connection& c) -> SQLRETURN {
    return driverConnect(c, FromNarrow(in, inLength), out, outCapacity, outLength, false);
  });
}

DRIVER_EXPORT SQLRETURN SQLDriverConnectW(SQLHDBC handle, SQLHWND, SQLWCHAR* in,
                                          SQLSMALLINT inLength, SQLWCHAR* out,
                                          SQLSMALLINT outCapacity, SQLSMALLINT* outLength,
                                          SQLUSMALLINT) {
  return guarded<Connection>("SQLDriverConnectW", handle, [&](Connection& c) -> SQLRETURN {
    return driverConnect(c, FromWide(in, inLength), out, outCapacity, outLength, true);
  });
}

// Ends the session and frees the statements still in the connection's set. They are deleted
// directly and not through freeHandle, since that would lock the connection's mutex, which guarded
// already holds. The application must not use these statement handles afterwards.
DRIVER_EXPORT SQLRETURN SQLDisconnect(SQLHDBC handle) {
  return guarded<Connection>("SQLDisconnect", handle, [&](Connection& c) -> SQLRETURN {
    if (!c.connected) return c.Fail("08003", "Connection not open");
    // Disconnecting frees the connection's statements (the driver manager forgets them too).
    for (Statement* statement : c.statements) delete statement;
    // The set now holds pointers to deleted objects. Without this, a second disconnect after
    // connecting again would delete them once more.
    c.statements.clear();
    c.connected = false;
    return SQL_SUCCESS;
  });
}

DRIVER_EXPORT SQLRETURN SQLSetConnectAttr(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value,
                                          SQLINTEGER) {
  return guarded<Connection>("SQLSetConnectAttr", handle, [&](Connection& c) -> SQLRETURN {
    return setConnectAttribute(c, attribute, value);
  });
}

// Same work as the narrow variant, because none of the attributes that have an effect takes text.
DRIVER_EXPORT SQLRETURN SQLSetConnectAttrW(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value,
                                           SQLINTEGER) {
  return guarded<Connection>("SQLSetConnectAttrW", handle, [&](Connection& c) -> SQLRETURN {
    return setConnectAttribute(c, attribute, value);
  });
}

DRIVER_EXPORT SQLRETURN SQLGetConnectAttr(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value,
                                          SQLINTEGER capacity, SQLINTEGER* length) {
  return guarded<Connection>("SQLGetConnectAttr", handle, [&](Connection& c) -> SQLRETURN {
    return getConnectAttribute(c, attribute, value, capacity, length, false);
  });
}

DRIVER_EXPORT SQLRETURN SQLGetConnectAttrW(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value,
                                           SQLINTEGER capacity, SQLINTEGER* length) {
  return guarded<Connection>("SQLGetConnectAttrW", handle, [&](Connection& c) -> SQLRETURN {
    return getConnectAttribute(c, attribute, value, capacity, length, true);
  });
}

DRIVER_EXPORT SQLRETURN SQLGetInfo(SQLHDBC handle, SQLUSMALLINT type, SQLPOINTER value,
                                   SQLSMALLINT capacity, SQLSMALLINT* length) {
  return guarded<Connection>("SQLGetInfo", handle, [&](Connection& c) -> SQLRETURN {
    return getInfo(c, type, value, capacity, length, false);
  });
}

DRIVER_EXPORT SQLRETURN SQLGetInfoW(SQLHDBC handle, SQLUSMALLINT type, SQLPOINTER value,
                                    SQLSMALLINT capacity, SQLSMALLINT* length) {
  return guarded<Connection>("SQLGetInfoW", handle, [&](Connection& c) -> SQLRETURN {
    return getInfo(c, type, value, capacity, length, true);
  });
}

// Answers in one of three shapes, chosen by the function argument: a bitmap of the ODBC 3
// functions, an array with one entry per ODBC 2 function, or a single flag. The application must
// supply a buffer that fits the shape it asks for.
DRIVER_EXPORT SQLRETURN SQLGetFunctions(SQLHDBC handle, SQLUSMALLINT function,
                                        SQLUSMALLINT* supported) {
  return guarded<Connection>("SQLGetFunctions", handle, [&](Connection& c) -> SQLRETURN {
    if (supported == nullptr) return c.Fail("HY009", "Invalid use of null pointer");
    if (function == SQL_API_ODBC3_ALL_FUNCTIONS) {
      std::memset(supported, 0, sizeof(SQLUSMALLINT) * SQL_API_ODBC3_ALL_FUNCTIONS_SIZE);
      for (std::size_t i = 0; i < kImplementedFunctionCount; ++i) {
        const SQLUSMALLINT id = kImplementedFunctions[i];
        // Each word holds 16 functions: the upper bits of the id choose the word, the lower four
        // the bit. Id 1012 lands in word 63 (63 * 16 = 1008), bit 4. The SQL_FUNC_EXISTS macro
        // reads the bitmap the same way.
        supported[id >> 4] = static_cast<SQLUSMALLINT>(supported[id >> 4] | (1 << (id & 0xF)));
      }
      return SQL_SUCCESS;
    }
    if (function == SQL_API_ALL_FUNCTIONS) {
      // ODBC 2 fixes this array at 100 entries indexed by function id. Larger ids have no place in
      // it and are skipped, since writing them would run past the application's array.
      std::memset(supported, 0, sizeof(SQLUSMALLINT) * 100);
      for (std::size_t i = 0; i < kImplementedFunctionCount; ++i) {
        if (kImplementedFunctions[i] < 100) supported[kImplementedFunctions[i]] = SQL_TRUE;
      }
      return SQL_SUCCESS;
    }
    *supported = Implements(function) ? SQL_TRUE : SQL_FALSE;
    return SQL_SUCCESS;
  });
}

DRIVER_EXPORT SQLRETURN SQLNativeSql(SQLHDBC handle, SQLCHAR* in, SQLINTEGER inLength, SQLCHAR* out,
                                     SQLINTEGER capacity, SQLINTEGER* length) {
  return guarded<Connection>("SQLNativeSql", handle, [&](Connection& c) -> SQLRETURN {
    // The driver has no other dialect to translate to, so the text comes back as it was given. It
    // is not parsed, and a syntax error shows up only in SQLPrepare or SQLExecDirect.
    putTextAs(c, false, FromNarrow(in, inLength), out, capacity, false, length);
    return withWarnings(c, SQL_SUCCESS);
  });
}

DRIVER_EXPORT SQLRETURN SQLNativeSqlW(SQLHDBC handle, SQLWCHAR* in, SQLINTEGER inLength,
                                      SQLWCHAR* out, SQLINTEGER capacity, SQLINTEGER* length) {
  return guarded<Connection>("SQLNativeSqlW", handle, [&](Connection& c) -> SQLRETURN {
    putTextAs(c, true, FromWide(in, inLength), out, capacity, false, length);
    return withWarnings(c, SQL_SUCCESS);
  });
}

// Each change is written to its table at once, so COMMIT succeeds with nothing left to do, and a
// ROLLBACK is refused when there is something it would have to undo.
SQLRETURN endTransaction(Connection& c, SQLSMALLINT completion) {
  if (completion == SQL_COMMIT) {
    c.changedSinceCommit = false;
    return SQL_SUCCESS;
  }
  if (completion != SQL_ROLLBACK) return c.Fail("HY012", "Invalid transaction operation code");
  // Nothing was written since the last commit, or autocommit is on, so a ROLLBACK has nothing to
  // undo and succeeds. Clients that send one as a matter of routine before disconnecting get no
  // error.
  if (!c.changedSinceCommit) return SQL_SUCCESS;
  // Cleared with the refusal, so it is reported once: a second ROLLBACK directly after it
  // succeeds.
  c.changedSinceCommit = false;
  return c.Fail("25000",
                "ROLLBACK is not possible: this DBF driver writes every change to the table at "
                "once, and the changes since the last COMMIT are already stored");
}

DRIVER_EXPORT SQLRETURN SQLEndTran(SQLSMALLINT kind, SQLHANDLE handle, SQLSMALLINT completion) {
  if (handle == nullptr) return SQL_INVALID_HANDLE;
  if (kind == SQL_HANDLE_ENV) return SQL_SUCCESS;  // the driver manager asks each connection
  if (kind != SQL_HANDLE_DBC) return SQL_INVALID_HANDLE;
  return guarded<Connection>("SQLEndTran", handle, [&](Connection& c) -> SQLRETURN {
    return endTransaction(c, completion);
  });
}

// ---- statements ----------------------------------------------------------------------------

DRIVER_EXPORT SQLRETURN SQLPrepare(SQLHSTMT handle, SQLCHAR* text, SQLINTEGER length) {
  return guarded<Statement>("SQLPrepare", handle, [&](Statement& s) -> SQLRETURN {
    return prepare(s, FromNarrow(text, length));
  });
}

DRIVER_EXPORT SQLRETURN SQLPrepareW(SQLHSTMT handle, SQLWCHAR* text, SQLINTEGER length) {
  return guarded<Statement>("SQLPrepareW", handle, [&](Statement& s) -> SQLRETURN {
    return prepare(s, FromWide(text, length));
  });
}

DRIVER_EXPORT SQLRETURN SQLExecute(SQLHSTMT handle) {
  return guarded<Statement>("SQLExecute", handle,
                            [&](Statement& s) -> SQLRETURN { return execute(s); });
}

DRIVER_EXPORT SQLRETURN SQLExecDirect(SQLHSTMT handle, SQLCHAR* text, SQLINTEGER length) {
  // Prepare and execute under one lock. The parsed statement stays in the handle, which
  // SQLParamData needs if execute returns SQL_NEED_DATA, and which also lets the application run
  // it again with SQLExecute.
  return guarded<Statement>("SQLExecDirect", handle, [&](Statement& s) -> SQLRETURN {
    const SQLRETURN prepared = prepare(s, FromNarrow(text, length));
    return SQL_SUCCEEDED(prepared) ? execute(s) : prepared;
  });
}

DRIVER_EXPORT SQLRETURN SQLExecDirectW(SQLHSTMT handle, SQLWCHAR* text, SQLINTEGER length) {
  return guarded<Statement>("SQLExecDirectW", handle, [&](Statement& s) -> SQLRETURN {
    const SQLRETURN prepared = prepare(s, FromWide(text, length));
    return SQL_SUCCEEDED(prepared) ? execute(s) : prepared;
  });
}

// Drives the sending of values after SQL_NEED_DATA. With parameters 1 and 3 sent later, execute
// sets needData to 0; the first call here returns the token of parameter 1, the second moves on to
// index 2 and returns that of parameter 3, and the third finds no more and runs the statement. Its
// return code is then that of the execution.
DRIVER_EXPORT SQLRETURN SQLParamData(SQLHSTMT handle, SQLPOINTER* token) {
  return guarded<Statement>("SQLParamData", handle, [&](Statement& s) -> SQLRETURN {
    if (s.needData < 0) return s.Fail("HY010", "Function sequence error: no data is needed");
    if (!s.needDataStarted) {
      // The first call only announces the first parameter. needData already points to it, so it
      // must not move on yet.
      s.needDataStarted = true;
    } else {
      if (!s.sentData[static_cast<std::size_t>(s.needData)]) {
        // Nothing sent at all counts as an empty value.
        s.sentData[static_cast<std::size_t>(s.needData)] = std::string();
      }
      // The current parameter is complete once the application calls again; there is no other
      // signal for the end of its pieces.
      s.needData = nextDataAtExecution(s, s.needData);
      if (s.needData < 0) return run(s);
    }
    // The token is the buffer pointer given to SQLBindParameter. The application uses it to tell
    // which value is wanted, and it need not point to data.
    if (token != nullptr) *token = s.parameters[static_cast<std::size_t>(s.needData)].buffer;
    return SQL_NEED_DATA;
  });
}

// Appends one piece to the value of the current parameter, so "ab" followed by "cd" arrives as
// "abcd". The bytes are stored raw, and converting them from the bound C type is left to
// ReadParameter when the statement runs.
DRIVER_EXPORT SQLRETURN SQLPutData(SQLHSTMT handle, SQLPOINTER data, SQLLEN length) {
  return guarded<Statement>("SQLPutData", handle, [&](Statement& s) -> SQLRETURN {
    if (s.needData < 0 || !s.needDataStarted) {
      return s.Fail("HY010", "Function sequence error: no data is needed");
    }
    auto& sent = s.sentData[static_cast<std::size_t>(s.needData)];
    if (length == SQL_NULL_DATA) {
      // The flag stays set until the next execute and takes precedence over pieces sent for the
      // same parameter.
      s.sentNull[static_cast<std::size_t>(s.needData)] = true;
      return SQL_SUCCESS;
    }
    const ParameterBinding& binding = s.parameters[static_cast<std::size_t>(s.needData)];
    std::size_t bytes = 0;
    if (length == SQL_NTS) {
      // A null-terminated piece has to be measured in its own character width: wide text ends at a
      // 16-bit zero and is counted in steps of two bytes, as strlen would stop at the first zero
      // byte, which for plain Latin letters comes within the first character.
      if (binding.cType == SQL_C_WCHAR) {
        const auto* wide = static_cast<const SQLWCHAR*>(data);
        while (wide[bytes / 2] != 0) bytes += 2;
      } else {
        bytes = std::strlen(static_cast<const char*>(data));
      }
    } else if (length > 0) {
      bytes = static_cast<std::size_t>(length);
    }
    // Created even for a piece of length 0, so an empty value counts as sent.
    if (!sent) sent = std::string();
    sent->append(static_cast<const char*>(data), bytes);
    return SQL_SUCCESS;
  });
}

DRIVER_EXPORT SQLRETURN SQLNumParams(SQLHSTMT handle, SQLSMALLINT* count) {
  return guarded<Statement>("SQLNumParams", handle, [&](Statement& s) -> SQLRETURN {
    if (!s.prepared) return s.Fail("HY010", "Function sequence error: no statement is prepared");
    if (count != nullptr) *count = static_cast<SQLSMALLINT>(s.prepared->parameterCount);
    return SQL_SUCCESS;
  });
}

DRIVER_EXPORT SQLRETURN SQLDescribeParam(SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT* type,
                                         SQLULEN* size, SQLSMALLINT* decimals,
                                         SQLSMALLINT* nullable) {
  return guarded<Statement>("SQLDescribeParam", handle, [&](Statement& s) -> SQLRETURN {
    if (!s.prepared) return s.Fail("HY010", "Function sequence error: no statement is prepared");
    if (number < 1 || number > s.prepared->parameterCount) {
      return s.Fail("07009", "Invalid descriptor index");
    }
    // Parameter types depend on the tables the statement uses, so the session is needed, and the
    // answer is worked out anew for each call. The names are written in full because the using
    // directive above covers only the driver namespace, not its neighbour sql.
    auto described = qivo::dbf::sql::DescribeParameters(sessionOf(s), *s.prepared);
    if (!described) return s.Fail(described.error());
    const qivo::dbf::sql::ColumnInfo& info = (*described)[number - 1u];
    if (type != nullptr) *type = SqlTypeOf(info.kind, odbc3(s));
    if (size != nullptr) *size = info.size;
    if (decimals != nullptr) *decimals = static_cast<SQLSMALLINT>(info.decimals);
    if (nullable != nullptr) *nullable = info.nullable ? SQL_NULLABLE : SQL_NO_NULLS;
    return SQL_SUCCESS;
  });
}

DRIVER_EXPORT SQLRETURN SQLBindParameter(SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT ioType,
                                         SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN columnSize,
                                         SQLSMALLINT decimals, SQLPOINTER buffer,
                                         SQLLEN bufferLength, SQLLEN* indicator) {
  // Stores where a parameter's value will be found; nothing is read from the buffers yet. They are
  // read when the statement runs, so they must stay valid until then. Binding the same number
  // again replaces the earlier binding.
  return guarded<Statement>("SQLBindParameter", handle, [&](Statement& s) -> SQLRETURN {
    if (number < 1) return s.Fail("07009", "Invalid descriptor index");
    if (ioType != SQL_PARAM_INPUT) {
      return s.Fail("HYC00", "Output parameters are not supported by this DBF driver");
    }
    // Parameters may be bound in any order. Binding number 3 first creates entries 1 and 2 as
    // unbound, and execute reports them with 07002 if they are still missing.
    if (s.parameters.size() < number) s.parameters.resize(number);
    ParameterBinding& binding = s.parameters[number - 1u];
    binding.bound = true;
    binding.ioType = ioType;
    binding.cType = cType;
    binding.sqlType = sqlType;
    binding.columnSize = columnSize;
    binding.decimals = decimals;
    binding.buffer = buffer;
    binding.bufferLength = bufferLength;
    binding.indicator = indicator;
    return SQL_SUCCESS;
  });
}

DRIVER_EXPORT SQLRETURN SQLNumResultCols(SQLHSTMT handle, SQLSMALLINT* count) {
  return guarded<Statement>("SQLNumResultCols", handle, [&](Statement& s) -> SQLRETURN {
    // The count is 0 when nothing is prepared or open, which an application takes as "no result
    // set".
    auto columns = columnsOf(s);
    if (!columns) return SQL_ERROR;
    if (count != nullptr) *count = static_cast<SQLSMALLINT>(columns->size());
    return SQL_SUCCESS;
  });
}

DRIVER_EXPORT SQLRETURN SQLDescribeCol(SQLHSTMT handle, SQLUSMALLINT number, SQLCHAR* name,
                                       SQLSMALLINT capacity, SQLSMALLINT* nameLength,
                                       SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* decimals,
                                       SQLSMALLINT* nullable) {
  return guarded<Statement>("SQLDescribeCol", handle, [&](Statement& s) -> SQLRETURN {
    return describeColumn(s, number, name, capacity, nameLength, type, size, decimals, nullable,
                          false);
  });
}

DRIVER_EXPORT SQLRETURN SQLDescribeColW(SQLHSTMT handle, SQLUSMALLINT number, SQLWCHAR* name,
                                        SQLSMALLINT capacity, SQLSMALLINT* nameLength,
                                        SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* decimals,
                                        SQLSMALLINT* nullable) {
  return guarded<Statement>("SQLDescribeColW", handle, [&](Statement& s) -> SQLRETURN {
    return describeColumn(s, number, name, capacity, nameLength, type, size, decimals, nullable,
                          true);
  });
}

DRIVER_EXPORT SQLRETURN SQLColAttribute(SQLHSTMT handle, SQLUSMALLINT number, SQLUSMALLINT field,
                                        SQLPOINTER text, SQLSMALLINT capacity,
                                        SQLSMALLINT* textLength, SQLLEN* numeric) {
  return guarded<Statement>("SQLColAttribute", handle, [&](Statement& s) -> SQLRETURN {
    return colAttribute(s, number, field, text, capacity, textLength, numeric, false);
  });
}

DRIVER_EXPORT SQLRETURN SQLColAttributeW(SQLHSTMT handle, SQLUSMALLINT number, SQLUSMALLINT field,
                                         SQLPOINTER text, SQLSMALLINT capacity,
                                         SQLSMALLINT* textLength, SQLLEN* numeric) {
  return guarded<Statement>("SQLColAttributeW", handle, [&](Statement& s) -> SQLRETURN {
    return colAttribute(s, number, field, text, capacity, textLength, numeric, true);
  });
}

DRIVER_EXPORT SQLRETURN SQLBindCol(SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT cType,
                                   SQLPOINTER buffer, SQLLEN bufferLength, SQLLEN* indicator) {
  return guarded<Statement>("SQLBindCol", handle, [&](Statement& s) -> SQLRETURN {
    if (number < 1)
      return s.Fail("07009", "Invalid descriptor index (bookmarks are not supported)");
    // Columns may be bound before a result exists and in any order. The gaps stay unbound and
    // fetch skips them; so does it with numbers beyond the result.
    if (s.columns.size() < number) s.columns.resize(number);
    ColumnBinding& binding = s.columns[number - 1u];
    // Passing null for both pointers is how ODBC releases a single column. An indicator alone
    // still counts as bound, for applications that want just the length or the NULL flag.
    binding.bound = buffer != nullptr || indicator != nullptr;
    binding.cType = cType;
    binding.buffer = buffer;
    binding.bufferLength = bufferLength;
    binding.indicator = indicator;
    return SQL_SUCCESS;
  });
}

DRIVER_EXPORT SQLRETURN SQLFetch(SQLHSTMT handle) {
  return guarded<Statement>("SQLFetch", handle,
                            [&](Statement& s) -> SQLRETURN { return fetch(s); });
}

DRIVER_EXPORT SQLRETURN SQLFetchScroll(SQLHSTMT handle, SQLSMALLINT orientation, SQLLEN) {
  return guarded<Statement>("SQLFetchScroll", handle, [&](Statement& s) -> SQLRETURN {
    // The result is read in one direction, so NEXT is the one orientation that works. The offset
    // argument matters for other orientations and is ignored.
    if (orientation != SQL_FETCH_NEXT) {
      return s.Fail("HY106", "Fetch type out of range: cursors are forward-only");
    }
    return fetch(s);
  });
}

DRIVER_EXPORT SQLRETURN SQLGetData(SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT cType,
                                   SQLPOINTER buffer, SQLLEN capacity, SQLLEN* indicator) {
  return guarded<Statement>("SQLGetData", handle, [&](Statement& s) -> SQLRETURN {
    return getData(s, number, cType, buffer, capacity, indicator);
  });
}

DRIVER_EXPORT SQLRETURN SQLRowCount(SQLHSTMT handle, SQLLEN* count) {
  return guarded<Statement>("SQLRowCount", handle, [&](Statement& s) -> SQLRETURN {
    // Affected rows after a change, the number of rows in the result after a query or catalog
    // call, and -1 when an execution started but did not get that far.
    if (count != nullptr) *count = s.rowCount;
    return SQL_SUCCESS;
  });
}

DRIVER_EXPORT SQLRETURN SQLCloseCursor(SQLHSTMT handle) {
  return guarded<Statement>("SQLCloseCursor", handle, [&](Statement& s) -> SQLRETURN {
    // An error without an open cursor, which is the difference from SQLFreeStmt with SQL_CLOSE.
    if (!s.result) return s.Fail("24000", "Invalid cursor state: no cursor is open");
    s.CloseCursor();
    return SQL_SUCCESS;
  });
}

DRIVER_EXPORT SQLRETURN SQLCancel(SQLHSTMT handle) {
  return guarded<Statement>("SQLCancel", handle, [&](Statement& s) -> SQLRETURN {
    // Abandons a round of SQLParamData and SQLPutData. Both answer HY010 afterwards, and the
    // application has to execute the statement again from the start.
    s.needData = -1;
    return SQL_SUCCESS;
  });
}

DRIVER_EXPORT SQLRETURN SQLMoreResults(SQLHSTMT handle) {
  return guarded<Statement>("SQLMoreResults", handle, [&](Statement& s) -> SQLRETURN {
    // A statement here has at most one result, so there is no next one. ODBC discards the current
    // result on this call, hence the close before SQL_NO_DATA.
    s.CloseCursor();
    return SQL_NO_DATA;
  });
}

DRIVER_EXPORT SQLRETURN SQLSetStmtAttr(SQLHSTMT handle, SQLINTEGER attribute, SQLPOINTER value,
                                       SQLINTEGER) {
  return guarded<Statement>("SQLSetStmtAttr", handle, [&](Statement& s) -> SQLRETURN {
    return setStatementAttribute(s, attribute, value);
  });
}

// Shares the narrow variant's code, as the statement attributes here are numbers or pointers and
// contain no text to convert.
DRIVER_EXPORT SQLRETURN SQLSetStmtAttrW(SQLHSTMT handle, SQLINTEGER attribute, SQLPOINTER value,
                                        SQLINTEGER) {
  return guarded<Statement>("SQLSetStmtAttrW", handle, [&](Statement& s) -> SQLRETURN {
    return setStatementAttribute(s, attribute, value);
  });
}

DRIVER_EXPORT SQLRETURN SQLGetStmtAttr(SQLHSTMT handle, SQLINTEGER attribute, SQLPOINTER value,
                                       SQLINTEGER, SQLINTEGER* length) {
  return guarded<Statement>("SQLGetStmtAttr", handle, [&](Statement& s) -> SQLRETURN {
    return getStatementAttribute(s, attribute, value, length);
  });
}

DRIVER_EXPORT SQLRETURN SQLGetStmtAttrW(SQLHSTMT handle, SQLINTEGER attribute, SQLPOINTER value,
                                        SQLINTEGER, SQLINTEGER* length) {
  return guarded<Statement>("SQLGetStmtAttrW", handle, [&](Statement& s) -> SQLRETURN {
    return getStatementAttribute(s, attribute, value, length);
  });
}

// ---- catalog -------------------------------------------------------------------------------

DRIVER_EXPORT SQLRETURN SQLTables(SQLHSTMT handle, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                                  SQLCHAR* table, SQLSMALLINT tableLength, SQLCHAR* types,
                                  SQLSMALLINT typesLength) {
  // The catalog and schema arguments are unnamed and ignored; the tables come from the session's
  // folder. The names are converted and the result built before catalogResult closes the previous
  // cursor. The other catalog functions below follow the same pattern.
  return guarded<Statement>("SQLTables", handle, [&](Statement& s) -> SQLRETURN {
    return catalogResult(s, TablesResult(sessionOf(s), FromNarrow(table, tableLength),
                                         FromNarrow(types, typesLength)));
  });
}

DRIVER_EXPORT SQLRETURN SQLTablesW(SQLHSTMT handle, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                   SQLWCHAR* table, SQLSMALLINT tableLength, SQLWCHAR* types,
                                   SQLSMALLINT typesLength) {
  return guarded<Statement>("SQLTablesW", handle, [&](Statement& s) -> SQLRETURN {
    return catalogResult(
        s, TablesResult(sessionOf(s), FromWide(table, tableLength), FromWide(types, typesLength)));
  });
}

DRIVER_EXPORT SQLRETURN SQLColumns(SQLHSTMT handle, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                                   SQLCHAR* table, SQLSMALLINT tableLength, SQLCHAR* column,
                                   SQLSMALLINT columnLength) {
  return guarded<Statement>("SQLColumns", handle, [&](Statement& s) -> SQLRETURN {
    return catalogResult(s, ColumnsResult(sessionOf(s), FromNarrow(table, tableLength),
                                          FromNarrow(column, columnLength)));
  });
}

DRIVER_EXPORT SQLRETURN SQLColumnsW(SQLHSTMT handle, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                    SQLWCHAR* table, SQLSMALLINT tableLength, SQLWCHAR* column,
                                    SQLSMALLINT columnLength) {
  return guarded<Statement>("SQLColumnsW", handle, [&](Statement& s) -> SQLRETURN {
    return catalogResult(s, ColumnsResult(sessionOf(s), FromWide(table, tableLength),
                                          FromWide(column, columnLength)));
  });
}

DRIVER_EXPORT SQLRETURN SQLStatistics(SQLHSTMT handle, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                                      SQLCHAR* table, SQLSMALLINT tableLength, SQLUSMALLINT unique,
                                      SQLUSMALLINT) {
  return guarded<Statement>("SQLStatistics", handle, [&](Statement& s) -> SQLRETURN {
    // True asks for unique indexes alone; another value, such as SQL_INDEX_ALL, is passed on as
    // false. The last argument, which chooses between exact and quick statistics, is ignored.
    return catalogResult(s, StatisticsResult(sessionOf(s), FromNarrow(table, tableLength),
                                             unique == SQL_INDEX_UNIQUE));
  });
}

DRIVER_EXPORT SQLRETURN SQLStatisticsW(SQLHSTMT handle, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                                       SQLSMALLINT, SQLWCHAR* table, SQLSMALLINT tableLength,
                                       SQLUSMALLINT unique, SQLUSMALLINT) {
  return guarded<Statement>("SQLStatisticsW", handle, [&](Statement& s) -> SQLRETURN {
    return catalogResult(s, StatisticsResult(sessionOf(s), FromWide(table, tableLength),
                                             unique == SQL_INDEX_UNIQUE));
  });
}

DRIVER_EXPORT SQLRETURN SQLPrimaryKeys(SQLHSTMT handle, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                                       SQLSMALLINT, SQLCHAR* table, SQLSMALLINT tableLength) {
  return guarded<Statement>("SQLPrimaryKeys", handle, [&](Statement& s) -> SQLRETURN {
    return catalogResult(s, PrimaryKeysResult(sessionOf(s), FromNarrow(table, tableLength)));
  });
}

DRIVER_EXPORT SQLRETURN SQLPrimaryKeysW(SQLHSTMT handle, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                                        SQLSMALLINT, SQLWCHAR* table, SQLSMALLINT tableLength) {
  return guarded<Statement>("SQLPrimaryKeysW", handle, [&](Statement& s) -> SQLRETURN {
    return catalogResult(s, PrimaryKeysResult(sessionOf(s), FromWide(table, tableLength)));
  });
}

DRIVER_EXPORT SQLRETURN SQLSpecialColumns(SQLHSTMT handle, SQLUSMALLINT identifier, SQLCHAR*,
                                          SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR* table,
                                          SQLSMALLINT tableLength, SQLUSMALLINT, SQLUSMALLINT) {
  return guarded<Statement>("SQLSpecialColumns", handle, [&](Statement& s) -> SQLRETURN {
    // The identifier says which special columns are wanted and is passed on unchecked, so
    // SpecialColumnsResult decides what to do with each value. The scope and nullable arguments
    // are ignored.
    return catalogResult(
        s, SpecialColumnsResult(sessionOf(s), FromNarrow(table, tableLength), identifier));
  });
}

DRIVER_EXPORT SQLRETURN SQLSpecialColumnsW(SQLHSTMT handle, SQLUSMALLINT identifier, SQLWCHAR*,
                                           SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR* table,
                                           SQLSMALLINT tableLength, SQLUSMALLINT, SQLUSMALLINT) {
  return guarded<Statement>("SQLSpecialColumnsW", handle, [&](Statement& s) -> SQLRETURN {
    return catalogResult(
        s, SpecialColumnsResult(sessionOf(s), FromWide(table, tableLength), identifier));
  });
}

DRIVER_EXPORT SQLRETURN SQLGetTypeInfo(SQLHSTMT handle, SQLSMALLINT type) {
  return guarded<Statement>("SQLGetTypeInfo", handle, [&](Statement& s) -> SQLRETURN {
    // The supported types do not depend on the connected folder, so no session is copied and the
    // connection's lock is not taken.
    return catalogResult(s, TypeInfoResult(type));
  });
}

DRIVER_EXPORT SQLRETURN SQLGetTypeInfoW(SQLHSTMT handle, SQLSMALLINT type) {
  return guarded<Statement>("SQLGetTypeInfoW", handle, [&](Statement& s) -> SQLRETURN {
    return catalogResult(s, TypeInfoResult(type));
  });
}

// ---- diagnostics ---------------------------------------------------------------------------

DRIVER_EXPORT SQLRETURN SQLGetDiagRec(SQLSMALLINT kind, SQLHANDLE handle, SQLSMALLINT record,
                                      SQLCHAR* state, SQLINTEGER* native, SQLCHAR* message,
                                      SQLSMALLINT capacity, SQLSMALLINT* length) {
  // Does not go through guarded, so the call leaves the diagnostics and the stored return code as
  // they were and can be repeated for each record. It does not appear in the trace either.
  return diagRecord(kind, handle, record, state, native, message, capacity, length, false);
}

DRIVER_EXPORT SQLRETURN SQLGetDiagRecW(SQLSMALLINT kind, SQLHANDLE handle, SQLSMALLINT record,
                                       SQLWCHAR* state, SQLINTEGER* native, SQLWCHAR* message,
                                       SQLSMALLINT capacity, SQLSMALLINT* length) {
  return diagRecord(kind, handle, record, state, native, message, capacity, length, true);
}

DRIVER_EXPORT SQLRETURN SQLGetDiagField(SQLSMALLINT kind, SQLHANDLE handle, SQLSMALLINT record,
                                        SQLSMALLINT field, SQLPOINTER value, SQLSMALLINT capacity,
                                        SQLSMALLINT* length) {
  return diagField(kind, handle, record, field, value, capacity, length, false);
}

DRIVER_EXPORT SQLRETURN SQLGetDiagFieldW(SQLSMALLINT kind, SQLHANDLE handle, SQLSMALLINT record,
                                         SQLSMALLINT field, SQLPOINTER value, SQLSMALLINT capacity,
                                         SQLSMALLINT* length) {
  // Text fields come back as wide characters with sizes in bytes; numeric fields are the same as
  // in the narrow variant.
  return diagField(kind, handle, record, field, value, capacity, length, true);
}

// Preparing a statement, its parameters (bound, described, sent in pieces) and running it.
#include <cstring>

#include "dbf/driver/answers.hpp"
#include "dbf/driver/api.hpp"
#include "dbf/driver/conversion.hpp"
#include "dbf/sql/parser.hpp"

namespace qivo::dbf::driver {
namespace {

// A parameter the application sends with SQLPutData.
bool sentLater(const Statement& s, std::size_t index) {
  // The index is not checked here; Execute grows parameters to the number of markers before the
  // first call.
  const ParameterBinding& binding = s.parameters[index];
  // Without an indicator nothing can ask for later sending, so the value is taken from the bound
  // buffer.
  if (binding.indicator == nullptr) return false;
  const SQLLEN shift = s.paramBindOffset != nullptr ? *s.paramBindOffset : 0;
  // The bind offset counts bytes, not SQLLEN elements, hence the step through const char*. It is
  // read through its pointer on each call, so the application can move it between executions.
  const SQLLEN indicator =
      *reinterpret_cast<const SQLLEN*>(reinterpret_cast<const char*>(binding.indicator) + shift);
  // SQL_LEN_DATA_AT_EXEC(n) is coded as -n - 100, so a promised length of 20 arrives as -120 and
  // passes the second test. SQL_NULL_DATA (-1) and SQL_NTS (-3) pass neither.
  return indicator == SQL_DATA_AT_EXEC || indicator <= SQL_LEN_DATA_AT_EXEC_OFFSET;
}

// Finds the next index after the given one, or -1. If parameters 1 and 3 are sent later, -1 gives
// 0, 0 gives 2 and 2 gives -1. The bound is sentData, which Execute sizes to the marker count, so
// bindings beyond the last marker are ignored.
int nextDataAtExecution(const Statement& s, int after) {
  for (std::size_t i = after < 0 ? 0 : static_cast<std::size_t>(after) + 1; i < s.sentData.size();
       ++i) {
    if (sentLater(s, i)) return static_cast<int>(i);
  }
  return -1;
}

// Runs the statement once its values are complete, from Execute or from the last ParamData.
// parameters, sentData and sentNull must each hold at least parameterCount entries.
SQLRETURN runPrepared(Statement& s) {
  const std::size_t count = static_cast<std::size_t>(s.prepared->parameterCount);
  std::vector<Value> values;
  values.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The indicator is read again here, so the application's indicator memory must still be valid
    // when the statement runs.
    const bool later = sentLater(s, i);
    // This has to come before sentData is used: ParamData stores an empty string when no bytes
    // came, which would otherwise replace the NULL.
    if (later && s.sentNull[i]) {
      values.emplace_back(Null{});  // SQLPutData with SQL_NULL_DATA
      continue;
    }
    auto value = ReadParameter(s.parameters[i], s.paramBindOffset,
                               later ? s.sentData[i] : std::optional<std::string>());
    // One unreadable value ends the call before anything is executed.
    if (!value)
      return s.Fail(value.error().kind() == ErrorKind::kNotSupported ? "HYC00" : "22018",
                    "Parameter " + std::to_string(i + 1) + ": " + value.error().message());
    values.push_back(std::move(*value));
  }
  // This is a copy, so the statement runs without holding the connection's mutex, and a setting it
  // changes must be copied back below.
  sql::Session session = SessionOf(s);
  auto outcome = sql::Execute(session, s.prepared->statement, values);
  // Set on failure too, since the single parameter set has then been processed as well.
  if (s.paramsProcessed != nullptr) *s.paramsProcessed = 1;
  if (!outcome) {
    if (s.paramStatus != nullptr) s.paramStatus[0] = SQL_PARAM_ERROR;
    return s.Fail(outcome.error());
  }
  if (s.paramStatus != nullptr) s.paramStatus[0] = SQL_PARAM_SUCCESS;
  for (const auto& warning : outcome->warnings) s.Warn(StateOf(warning), warning.message);
  const auto& statement = s.prepared->statement;
  if (std::holds_alternative<sql::SetReprocess>(statement) ||
      std::holds_alternative<sql::SetDeleted>(statement)) {
    // Just these two fields are written back, so the rest of the connection's session is not
    // overwritten with the older copy.
    std::lock_guard<std::mutex> lock(s.connection->mutex);
    s.connection->session.locks = session.locks;
    s.connection->session.hideDeleted = session.hideDeleted;
  }
  if (outcome->resultSet) {
    OpenCursor(s, std::move(*outcome->resultSet));
    return WithWarnings(s, SQL_SUCCESS);
  }
  s.rowCount = static_cast<SQLLEN>(outcome->rowCount);
  if (outcome->rowCount > 0) {
    std::lock_guard<std::mutex> lock(s.connection->mutex);
    // Changed rows count as pending in manual-commit mode only.
    s.connection->changedSinceCommit = !s.connection->autocommit;
  }
  // ODBC 3 applications expect SQL_NO_DATA when a searched UPDATE or DELETE touches no row; ODBC 2
  // ones get success.
  const bool searched = std::holds_alternative<sql::Update>(statement) ||
                        std::holds_alternative<sql::Delete>(statement);
  if (searched && outcome->rowCount == 0 && UsesOdbc3(s)) return SQL_NO_DATA;
  return WithWarnings(s, SQL_SUCCESS);
}

}  // namespace

// Gives a copy taken under the connection's mutex. That mutex is not recursive, so the caller must
// not already hold it.
sql::Session SessionOf(Statement& s) {
  std::lock_guard<std::mutex> lock(s.connection->mutex);
  return s.connection->session;
}

bool UsesOdbc3(const Statement& s) {
  return s.connection->environment->odbcVersion != SQL_OV_ODBC2;
}

SQLRETURN Prepare(Statement& s, const std::string& text) {
  s.CloseCursor();
  // Dropped before parsing, so after a syntax error Execute answers HY010 instead of running the
  // previous text. Parameter bindings are kept.
  s.prepared.reset();
  s.needData = -1;
  auto parsed = sql::Parse(text);
  if (!parsed) return s.Fail(parsed.error());
  s.prepared = std::move(*parsed);
  return SQL_SUCCESS;
}

SQLRETURN Execute(Statement& s) {
  if (!s.prepared) return s.Fail("HY010", "Function sequence error: no statement is prepared");
  if (s.paramsetSize != 1) return s.Fail("HYC00", "Arrays of parameters are not supported");
  s.CloseCursor();
  s.rowCount = -1;
  const std::size_t count = static_cast<std::size_t>(s.prepared->parameterCount);
  // Only grows. New entries are unbound, so the loop below reports them instead of reading past
  // the end.
  if (s.parameters.size() < count) s.parameters.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (!s.parameters[i].bound) {
      return s.Fail("07002", "COUNT field incorrect: parameter " + std::to_string(i + 1) +
                                 " has no value bound");
    }
  }
  // Must precede nextDataAtExecution, which takes its range from sentData; it also discards pieces
  // from an earlier run.
  s.sentData.assign(count, std::nullopt);
  s.sentNull.assign(count, false);
  s.needData = nextDataAtExecution(s, -1);
  s.needDataStarted = false;
  if (s.needData >= 0) return SQL_NEED_DATA;
  return runPrepared(s);
}

SQLRETURN ExecDirect(Statement& s, const std::string& text) {
  const SQLRETURN prepared = Prepare(s, text);
  return SQL_SUCCEEDED(prepared) ? Execute(s) : prepared;
}

// The first call only names a parameter; each later one closes the current parameter and moves on.
// With parameters 1 and 3 sent later, the calls return the token of 1, then that of 3, and the
// third runs the statement.
SQLRETURN ParamData(Statement& s, SQLPOINTER* token) {
  if (s.needData < 0) return s.Fail("HY010", "Function sequence error: no data is needed");
  if (!s.needDataStarted) {
    s.needDataStarted = true;
  } else {
    if (!s.sentData[static_cast<std::size_t>(s.needData)]) {
      // Nothing sent at all counts as an empty value.
      s.sentData[static_cast<std::size_t>(s.needData)] = std::string();
    }
    s.needData = nextDataAtExecution(s, s.needData);
    if (s.needData < 0) return runPrepared(s);
  }
  if (token != nullptr) *token = s.parameters[static_cast<std::size_t>(s.needData)].buffer;
  return SQL_NEED_DATA;
}

SQLRETURN PutData(Statement& s, SQLPOINTER data, SQLLEN length) {
  if (s.needData < 0 || !s.needDataStarted) {
    return s.Fail("HY010", "Function sequence error: no data is needed");
  }
  auto& sent = s.sentData[static_cast<std::size_t>(s.needData)];
  if (length == SQL_NULL_DATA) {
    s.sentNull[static_cast<std::size_t>(s.needData)] = true;
    return SQL_SUCCESS;
  }
  const ParameterBinding& binding = s.parameters[static_cast<std::size_t>(s.needData)];
  // Stays 0 for an empty piece, which still marks the value as sent below.
  std::size_t bytes = 0;
  if (const std::size_t fixed = FixedSizeOf(CTypeOf(binding)); fixed > 0) {
    // A fixed-size value comes whole; its length argument is ignored, as ODBC says.
    if (data == nullptr) return s.Fail("HY009", "Invalid use of null pointer");
    bytes = fixed;
  } else if (length == SQL_NTS) {
    if (binding.cType == SQL_C_WCHAR) {
      // Counts bytes in steps of two, so "ab" gives 4.
      const auto* wide = static_cast<const SQLWCHAR*>(data);
      while (wide[bytes / 2] != 0) bytes += 2;
    } else {
      bytes = std::strlen(static_cast<const char*>(data));
    }
  } else if (length > 0) {
    bytes = static_cast<std::size_t>(length);
  }
  if (!sent) sent = std::string();
  sent->append(static_cast<const char*>(data), bytes);
  return SQL_SUCCESS;
}

SQLRETURN NumParams(Statement& s, SQLSMALLINT* count) {
  if (!s.prepared) return s.Fail("HY010", "Function sequence error: no statement is prepared");
  if (count != nullptr) *count = static_cast<SQLSMALLINT>(s.prepared->parameterCount);
  return SQL_SUCCESS;
}

SQLRETURN DescribeParam(Statement& s, SQLUSMALLINT number, SQLSMALLINT* type, SQLULEN* size,
                        SQLSMALLINT* decimals, SQLSMALLINT* nullable) {
  if (!s.prepared) return s.Fail("HY010", "Function sequence error: no statement is prepared");
  if (number < 1 || number > s.prepared->parameterCount) {
    return s.Fail("07009", "Invalid descriptor index");
  }
  // Works from the statement and session, not from bindings, so it can answer before BindParameter
  // is called.
  auto described = sql::DescribeParameters(SessionOf(s), *s.prepared);
  if (!described) return s.Fail(described.error());
  const sql::ColumnInfo& info = (*described)[number - 1u];
  if (type != nullptr) *type = SqlTypeOf(info.kind, UsesOdbc3(s));
  if (size != nullptr) *size = info.size;
  if (decimals != nullptr) *decimals = static_cast<SQLSMALLINT>(info.decimals);
  if (nullable != nullptr) *nullable = info.nullable ? SQL_NULLABLE : SQL_NO_NULLS;
  return SQL_SUCCESS;
}

SQLRETURN BindParameter(Statement& s, SQLUSMALLINT number, SQLSMALLINT ioType, SQLSMALLINT cType,
                        SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT decimals,
                        SQLPOINTER buffer, SQLLEN bufferLength, SQLLEN* indicator) {
  if (number < 1) return s.Fail("07009", "Invalid descriptor index");
  if (ioType != SQL_PARAM_INPUT) {
    return s.Fail("HYC00", "Output parameters are not supported by this DBF driver");
  }
  // Binding parameter 3 first creates 1 and 2 as unbound entries, which Execute refuses if the
  // statement uses them.
  if (s.parameters.size() < number) s.parameters.resize(number);
  ParameterBinding& binding = s.parameters[number - 1u];
  binding.bound = true;
  binding.ioType = ioType;
  binding.cType = cType;
  binding.sqlType = sqlType;
  binding.columnSize = columnSize;
  binding.decimals = decimals;
  // Only the pointers are kept; buffer and indicator must stay valid until the statement has run.
  binding.buffer = buffer;
  binding.bufferLength = bufferLength;
  binding.indicator = indicator;
  return SQL_SUCCESS;
}

}  // namespace qivo::dbf::driver

/*
 * Answers what an application may ask about the driver: its names, limits and abilities, and which
 * ODBC functions it has. InfoFor passes an information type through four lookups, and the first
 * that knows it supplies the answer; if none does, the result is empty. Each answer is tagged as
 * text, 16-bit or 32-bit, so the caller can tell which member holds it. No state is kept, and the
 * folder is the only input besides the type. The answers are promises about the rest of the
 * driver, so a change in what it can do has to be matched here.
 */
#include "dbf/driver/info.hpp"

#include <algorithm>

namespace qivo::dbf::driver {
namespace {

InfoValue text(std::string value) {
  InfoValue info;
  info.kind = InfoValue::Kind::kText;
  info.text = std::move(value);
  return info;
}

// The helper chosen fixes the width of the answer. ODBC defines that width for each type, so
// answering a 32-bit type through this one would describe too few bytes.
InfoValue small(SQLUSMALLINT value) {
  InfoValue info;
  info.kind = InfoValue::Kind::kSmall;
  info.small = value;
  return info;
}

InfoValue integer(SQLUINTEGER value) {
  InfoValue info;
  info.kind = InfoValue::Kind::kInteger;
  info.integer = value;
  return info;
}

// The answers that are text: names, versions, and Y or N for what is offered.
std::optional<InfoValue> textInfo(SQLUSMALLINT type, const std::string& folder) {
  // A type missing from this switch is not an error yet: the empty result sends InfoFor on to the
  // next lookup.
  switch (type) {
    case SQL_DRIVER_NAME:
      return text("libqivodbf.so");
    case SQL_DRIVER_VER:
      return text("01.00.0000");
    case SQL_DRIVER_ODBC_VER:
      return text("03.00");
    case SQL_DBMS_NAME:
      return text("Visual FoxPro");
    case SQL_DBMS_VER:
      return text("09.00.0000");
    case SQL_DATABASE_NAME:
      // The one answer that depends on the connection: the folder of tables plays the part of the
      // database.
      return text(folder);
    case SQL_DATA_SOURCE_NAME:
    case SQL_SERVER_NAME:
    case SQL_USER_NAME:
    case SQL_CATALOG_TERM:
    case SQL_CATALOG_NAME_SEPARATOR:
    case SQL_SCHEMA_TERM:
    case SQL_PROCEDURE_TERM:
    case SQL_SPECIAL_CHARACTERS:
    case SQL_KEYWORDS:
      return text("");
    case SQL_TABLE_TERM:
      return text("table");
    case SQL_IDENTIFIER_QUOTE_CHAR:
      return text("`");
    case SQL_SEARCH_PATTERN_ESCAPE:
      // A single backslash once compiled. In a search pattern, MY\_T then means the literal name
      // MY_T, while MY_T also matches MYXT.
      return text("\\");
    case SQL_COLLATION_SEQ:
      return text("Machine");
    case SQL_XOPEN_CLI_YEAR:
      return text("1995");
    case SQL_DATA_SOURCE_READ_ONLY:
    case SQL_ACCESSIBLE_PROCEDURES:
    case SQL_MULT_RESULT_SETS:
    case SQL_OUTER_JOINS:
    case SQL_PROCEDURES:
    case SQL_ROW_UPDATES:
    case SQL_EXPRESSIONS_IN_ORDERBY:
    case SQL_ORDER_BY_COLUMNS_IN_SELECT:
    // N tells applications that they need not announce the length of long data, so plain
    // SQL_DATA_AT_EXEC is enough; sentLater accepts both forms.
    case SQL_NEED_LONG_DATA_LEN:
    case SQL_CATALOG_NAME:
    case SQL_INTEGRITY:
    case SQL_LIKE_ESCAPE_CLAUSE:
      return text("N");
    case SQL_ACCESSIBLE_TABLES:
    case SQL_MULTIPLE_ACTIVE_TXN:
    case SQL_MAX_ROW_SIZE_INCLUDES_LONG:
    case SQL_COLUMN_ALIAS:
    // Rests on DescribeParam and on its entry in kImplementedFunctions; the three have to agree.
    case SQL_DESCRIBE_PARAMETER:
      return text("Y");
    default:
      return std::nullopt;
  }
}

// The 16-bit answers: limits and behaviours.
std::optional<InfoValue> smallInfo(SQLUSMALLINT type) {
  switch (type) {
    // For the limits in this group 0 means no fixed limit or an unknown one; for schema, catalog
    // and procedure names it goes with their not being offered.
    case SQL_MAX_CONCURRENT_ACTIVITIES:
    case SQL_MAX_DRIVER_CONNECTIONS:
    case SQL_ACTIVE_ENVIRONMENTS:
    case SQL_MAX_SCHEMA_NAME_LEN:
    case SQL_MAX_CATALOG_NAME_LEN:
    case SQL_MAX_CURSOR_NAME_LEN:
    case SQL_MAX_PROCEDURE_NAME_LEN:
    case SQL_MAX_USER_NAME_LEN:
    case SQL_MAX_COLUMNS_IN_GROUP_BY:
    case SQL_MAX_COLUMNS_IN_ORDER_BY:
    case SQL_MAX_COLUMNS_IN_INDEX:
    case SQL_CATALOG_LOCATION:
      return small(0);
    case SQL_TXN_CAPABLE:
      // Changes reach the tables at once and ROLLBACK cannot undo them, so claiming transactions
      // would mislead applications. The isolation answers in integerInfo are 0 for the same
      // reason.
      return small(SQL_TC_NONE);
    case SQL_CURSOR_COMMIT_BEHAVIOR:
    case SQL_CURSOR_ROLLBACK_BEHAVIOR:
      // A statement holds the rows of its query itself, so ending a transaction need not close its
      // cursor.
      return small(SQL_CB_PRESERVE);
    case SQL_IDENTIFIER_CASE:
      return small(SQL_IC_UPPER);
    case SQL_QUOTED_IDENTIFIER_CASE:
      return small(SQL_IC_MIXED);
    case SQL_MAX_COLUMN_NAME_LEN:  // long names of a database container, labels given with AS
    case SQL_MAX_TABLE_NAME_LEN:
    case SQL_MAX_IDENTIFIER_LEN:
      return small(128);
    case SQL_MAX_COLUMNS_IN_SELECT:
    case SQL_MAX_COLUMNS_IN_TABLE:
      return small(255);
    case SQL_MAX_TABLES_IN_SELECT:
      // One table per SELECT goes together with the answers on outer joins, correlation names and
      // join operators. Raising it means revisiting those too.
      return small(1);
    case SQL_NULL_COLLATION:
      // NULLs sort as the lowest values: first in ascending order, last in descending.
      return small(SQL_NC_LOW);
    case SQL_CORRELATION_NAME:
      return small(SQL_CN_NONE);
    case SQL_NON_NULLABLE_COLUMNS:
      return small(SQL_NNC_NON_NULL);
    case SQL_CONCAT_NULL_BEHAVIOR:
      return small(SQL_CB_NULL);
    case SQL_GROUP_BY:
      // Every selected column outside an aggregate must be in GROUP BY, which may also name
      // columns that are not selected.
      return small(SQL_GB_GROUP_BY_CONTAINS_SELECT);
    case SQL_FILE_USAGE:
      // Tells applications that each file is a table, so they can offer a choice of files rather
      // than of databases.
      return small(SQL_FILE_TABLE);
    case SQL_ODBC_SQL_CONFORMANCE:
      return small(SQL_OSC_MINIMUM);
    case SQL_ODBC_API_CONFORMANCE:
      // This is the ODBC 2 scale; ODBC 3 applications ask for SQL_ODBC_INTERFACE_CONFORMANCE,
      // answered in integerInfo. Keep the two in step.
      return small(SQL_OAC_LEVEL1);
    default:
      return std::nullopt;
  }
}

// The 32-bit answers: bit masks of what is offered.
std::optional<InfoValue> integerInfo(SQLUSMALLINT type) {
  switch (type) {
    case SQL_TXN_ISOLATION_OPTION:
    case SQL_DEFAULT_TXN_ISOLATION:
      return integer(0);
    case SQL_GETDATA_EXTENSIONS:
      // SQLGetData may read columns in any order, bound or not. SQL_GD_BLOCK is left out, so its
      // use on rowsets of more than one row is not promised.
      return integer(SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BOUND);
    case SQL_SCROLL_OPTIONS:
      // This and the next four answers describe one kind of cursor, forward-only and read-only,
      // and have to change together. The attributes of static, dynamic and keyset cursors are 0 in
      // notOffered.
      return integer(SQL_SO_FORWARD_ONLY);
    case SQL_FETCH_DIRECTION:
      return integer(SQL_FD_FETCH_NEXT);
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1:
      return integer(SQL_CA1_NEXT);
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2:
      return integer(SQL_CA2_READ_ONLY_CONCURRENCY);
    case SQL_SCROLL_CONCURRENCY:
      return integer(SQL_SCCO_READ_ONLY);
    case SQL_AGGREGATE_FUNCTIONS:
      return integer(SQL_AF_COUNT | SQL_AF_SUM | SQL_AF_MIN | SQL_AF_MAX | SQL_AF_AVG);
    case SQL_DATETIME_LITERALS:
      return integer(SQL_DL_SQL92_DATE | SQL_DL_SQL92_TIMESTAMP);
    case SQL_PARAM_ARRAY_ROW_COUNTS:
      // Execute refuses any paramsetSize other than 1, so this and the next answer promise nothing
      // for parameter arrays.
      return integer(SQL_PARC_NO_BATCH);
    case SQL_PARAM_ARRAY_SELECTS:
      return integer(SQL_PAS_NO_SELECT);
    case SQL_ASYNC_MODE:
      return integer(SQL_AM_NONE);
    case SQL_INSERT_STATEMENT:
      // Only INSERT with given values is claimed, not INSERT from a SELECT.
      return integer(SQL_IS_INSERT_LITERALS);
    case SQL_SQL92_PREDICATES:
      return integer(SQL_SP_COMPARISON | SQL_SP_BETWEEN | SQL_SP_IN | SQL_SP_LIKE | SQL_SP_ISNULL |
                     SQL_SP_ISNOTNULL);
    case SQL_SQL_CONFORMANCE:
      return integer(SQL_SC_SQL92_ENTRY);
    case SQL_ODBC_INTERFACE_CONFORMANCE:
      return integer(SQL_OIC_CORE);
    case SQL_MAX_CHAR_LITERAL_LEN:
      return integer(254);
    case SQL_CURSOR_SENSITIVITY:
      return integer(SQL_UNSPECIFIED);
    default:
      return std::nullopt;
  }
}

// What this driver offers none of (functions, conversions, cursor kinds, DDL options): 0.
std::optional<InfoValue> notOffered(SQLUSMALLINT type) {
  // A 0 from here is a real answer, unlike the empty result for an unlisted type. That is why the
  // types have to be listed even though they share one value.
  switch (type) {
    case SQL_STATIC_CURSOR_ATTRIBUTES1:
    case SQL_STATIC_CURSOR_ATTRIBUTES2:
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES1:
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES2:
    case SQL_KEYSET_CURSOR_ATTRIBUTES1:
    case SQL_KEYSET_CURSOR_ATTRIBUTES2:
    case SQL_BOOKMARK_PERSISTENCE:
    case SQL_POS_OPERATIONS:
    case SQL_POSITIONED_STATEMENTS:
    case SQL_LOCK_TYPES:
    case SQL_STATIC_SENSITIVITY:
    case SQL_CONVERT_FUNCTIONS:
    case SQL_NUMERIC_FUNCTIONS:
    case SQL_STRING_FUNCTIONS:
    case SQL_SYSTEM_FUNCTIONS:
    case SQL_TIMEDATE_FUNCTIONS:
    case SQL_TIMEDATE_ADD_INTERVALS:
    case SQL_TIMEDATE_DIFF_INTERVALS:
    case SQL_ALTER_TABLE:
    case SQL_SUBQUERIES:
    case SQL_UNION:
    case SQL_OJ_CAPABILITIES:
    case SQL_BATCH_SUPPORT:
    case SQL_BATCH_ROW_COUNT:
    case SQL_MAX_ASYNC_CONCURRENT_STATEMENTS:
    // For this and the next three sizes, 0 reads as no limit or an unknown one, not as a missing
    // feature.
    case SQL_MAX_STATEMENT_LEN:
    case SQL_MAX_ROW_SIZE:
    case SQL_MAX_BINARY_LITERAL_LEN:
    case SQL_MAX_INDEX_SIZE:
    case SQL_DDL_INDEX:
    case SQL_DROP_TABLE:
    case SQL_CREATE_TABLE:
    case SQL_CREATE_VIEW:
    case SQL_DROP_VIEW:
    case SQL_INFO_SCHEMA_VIEWS:
    case SQL_STANDARD_CLI_CONFORMANCE:
    case SQL_CATALOG_USAGE:
    case SQL_SCHEMA_USAGE:
    case SQL_SQL92_STRING_FUNCTIONS:
    case SQL_SQL92_NUMERIC_VALUE_FUNCTIONS:
    case SQL_SQL92_DATETIME_FUNCTIONS:
    case SQL_SQL92_VALUE_EXPRESSIONS:
    case SQL_SQL92_RELATIONAL_JOIN_OPERATORS:
    case SQL_SQL92_ROW_VALUE_CONSTRUCTOR:
    case SQL_SQL92_GRANT:
    case SQL_SQL92_REVOKE:
    case SQL_SQL92_FOREIGN_KEY_DELETE_RULE:
    case SQL_SQL92_FOREIGN_KEY_UPDATE_RULE:
    // These concern the CONVERT function inside SQL text. Conversion between C buffers and column
    // values is separate and not denied by the zeros.
    case SQL_CONVERT_BIGINT:
    case SQL_CONVERT_BINARY:
    case SQL_CONVERT_BIT:
    case SQL_CONVERT_CHAR:
    case SQL_CONVERT_DATE:
    case SQL_CONVERT_DECIMAL:
    case SQL_CONVERT_DOUBLE:
    case SQL_CONVERT_FLOAT:
    case SQL_CONVERT_INTEGER:
    case SQL_CONVERT_LONGVARBINARY:
    case SQL_CONVERT_LONGVARCHAR:
    case SQL_CONVERT_NUMERIC:
    case SQL_CONVERT_REAL:
    case SQL_CONVERT_SMALLINT:
    case SQL_CONVERT_TIME:
    case SQL_CONVERT_TIMESTAMP:
    case SQL_CONVERT_TINYINT:
    case SQL_CONVERT_VARBINARY:
    case SQL_CONVERT_VARCHAR:
    case SQL_CONVERT_WCHAR:
    case SQL_CONVERT_WLONGVARCHAR:
    case SQL_CONVERT_WVARCHAR:
    case SQL_ASYNC_DBC_FUNCTIONS:
    case SQL_ASYNC_NOTIFICATION:
    case SQL_DRIVER_AWARE_POOLING_SUPPORTED:
      return integer(0);
    default:
      return std::nullopt;
  }
}

}  // namespace

// A new entry point has to be added here too, or Implements denies it. The order is free, since
// the search is linear.
const SQLUSMALLINT kImplementedFunctions[] = {
    SQL_API_SQLALLOCHANDLE,    SQL_API_SQLBINDCOL,        SQL_API_SQLBINDPARAMETER,
    SQL_API_SQLCANCEL,         SQL_API_SQLCLOSECURSOR,    SQL_API_SQLCOLATTRIBUTE,
    SQL_API_SQLCOLUMNS,        SQL_API_SQLCONNECT,        SQL_API_SQLDESCRIBECOL,
    SQL_API_SQLDESCRIBEPARAM,  SQL_API_SQLDISCONNECT,     SQL_API_SQLDRIVERCONNECT,
    SQL_API_SQLENDTRAN,        SQL_API_SQLEXECDIRECT,     SQL_API_SQLEXECUTE,
    SQL_API_SQLFETCH,          SQL_API_SQLFETCHSCROLL,    SQL_API_SQLFREEHANDLE,
    SQL_API_SQLFREESTMT,       SQL_API_SQLGETCONNECTATTR, SQL_API_SQLGETDATA,
    SQL_API_SQLGETDIAGFIELD,   SQL_API_SQLGETDIAGREC,     SQL_API_SQLGETENVATTR,
    SQL_API_SQLGETFUNCTIONS,   SQL_API_SQLGETINFO,        SQL_API_SQLGETSTMTATTR,
    SQL_API_SQLGETTYPEINFO,    SQL_API_SQLMORERESULTS,    SQL_API_SQLNATIVESQL,
    SQL_API_SQLNUMPARAMS,      SQL_API_SQLNUMRESULTCOLS,  SQL_API_SQLPARAMDATA,
    SQL_API_SQLPREPARE,        SQL_API_SQLPUTDATA,        SQL_API_SQLROWCOUNT,
    SQL_API_SQLSETCONNECTATTR, SQL_API_SQLSETENVATTR,     SQL_API_SQLSETSTMTATTR,
    SQL_API_SQLTABLES,         SQL_API_SQLSTATISTICS,     SQL_API_SQLPRIMARYKEYS,
    SQL_API_SQLSPECIALCOLUMNS,
};
// Taken from the array itself, so it stays right when entries are added or removed.
const std::size_t kImplementedFunctionCount = std::size(kImplementedFunctions);

bool Implements(SQLUSMALLINT function) {
  return std::find(std::begin(kImplementedFunctions), std::end(kImplementedFunctions), function) !=
         std::end(kImplementedFunctions);
}

std::optional<InfoValue> InfoFor(SQLUSMALLINT type, const std::string& folder) {
  // The test is for the presence of an answer, not its value, so a 0 or an empty text also ends
  // the search.
  if (auto answer = textInfo(type, folder)) return answer;
  if (auto answer = smallInfo(type)) return answer;
  if (auto answer = integerInfo(type)) return answer;
  // Last in line, so an empty result here means that the type is unknown to the driver.
  return notOffered(type);
}

}  // namespace qivo::dbf::driver

// SQLColAttribute: one attribute of a result column.
#include "dbf/driver/answers.hpp"
#include "dbf/driver/api.hpp"
#include "dbf/driver/conversion.hpp"

namespace qivo::dbf::driver {

// Checks run from the general to the particular: ColumnsOf must succeed, the count is answered
// without a column, then the number is checked and the field picks its answer. Numbers leave
// through numeric, and texts through text and textLength; the lambdas number_ and text_ are these
// two ways out.
SQLRETURN ColAttribute(Statement& s, SQLUSMALLINT number, SQLUSMALLINT field, SQLPOINTER text,
                       SQLSMALLINT capacity, SQLSMALLINT* textLength, SQLLEN* numeric, bool wide) {
  auto columns = ColumnsOf(s);
  if (!columns) return SQL_ERROR;
  // The count belongs to the whole result, so it is answered before the number is checked and
  // works with number 0.
  if (field == SQL_DESC_COUNT || field == SQL_COLUMN_COUNT) {
    if (numeric != nullptr) *numeric = static_cast<SQLLEN>(columns->size());
    return SQL_SUCCESS;
  }
  // Columns count from 1, so 0 is refused here; otherwise number - 1 would index outside the
  // vector.
  if (number < 1 || number > columns->size()) return s.Fail("07009", "Invalid descriptor index");
  const sql::ColumnInfo& info = (*columns)[number - 1];
  // A null numeric is allowed: the value is then dropped and the call still succeeds.
  const auto number_ = [&](SQLLEN value) {
    if (numeric != nullptr) *numeric = value;
    return SQL_SUCCESS;
  };
  const auto text_ = [&](const std::string& value) {
    PutTextAs(s, wide, value, text, capacity, true, textLength);
    return WithWarnings(s, SQL_SUCCESS);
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
      return text_("");
    case SQL_DESC_LITERAL_PREFIX:
    case SQL_DESC_LITERAL_SUFFIX:
      return text_(character ? "'" : "");
    case SQL_DESC_CONCISE_TYPE:
      return number_(SqlTypeOf(info.kind, UsesOdbc3(s)));
    case SQL_DESC_TYPE: {
      const SQLSMALLINT type = SqlTypeOf(info.kind, UsesOdbc3(s));
      // ODBC's verbose type is the same for dates and timestamps, SQL_DATETIME; the concise type
      // above tells them apart.
      return number_(type == SQL_TYPE_DATE || type == SQL_TYPE_TIMESTAMP ? SQL_DATETIME : type);
    }
    case SQL_DESC_LENGTH:
    case SQL_COLUMN_LENGTH:
    case SQL_DESC_PRECISION:
    case SQL_COLUMN_PRECISION:
      return number_(static_cast<SQLLEN>(info.size));
    case SQL_DESC_OCTET_LENGTH:
      // SqlTypeOf describes character columns as wide types, so a character takes two bytes: a
      // size of 10 gives 20.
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
      // A radix of 10 says that precision counts decimal digits; the other kinds have no radix and
      // give 0.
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

}  // namespace qivo::dbf::driver

/*
 * Builds the answers to the catalog calls that list tables, columns and data types, each as a
 * sql::ResultSet of fixed headings plus rows. The table and column listings start from the same
 * sorted scan of the session's folder and filter it by pattern; the column listing then has the
 * SQL layer describe each matching table. Type information comes from a static list and reads no
 * file. Values are matched to headings by position alone, so a heading and its value must be
 * added, moved or removed together.
 */
#include "dbf/driver/catalog.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

#include "dbf/driver/conversion.hpp"
#include "dbf/driver/text.hpp"
#include "dbf/sql/predicate.hpp"
#include "dbf/table/table.hpp"

namespace qivo::dbf::driver {
namespace {

using sql::ColumnInfo;
using sql::ColumnKind;

// An empty string in the type list means that the property does not apply, which the catalog
// answers as NULL.
Value textOrNull(const std::string& text) { return text.empty() ? Value(Null{}) : Value(text); }

// The tables of the folder: the names of its .dbf files without the extension, sorted.
std::vector<std::pair<std::string, std::filesystem::path>> tablesOf(const sql::Session& session) {
  std::vector<std::pair<std::string, std::filesystem::path>> tables;
  // The error_code overloads keep a missing or unreadable folder from throwing: the loop ends, and
  // what was found so far, perhaps nothing, is the answer.
  std::error_code error;
  for (std::filesystem::directory_iterator it(session.folder, error), end; !error && it != end;
       it.increment(error)) {
    const auto& path = it->path();
    // The extension matches in any letter case, so Customer.DBF is listed as Customer; a folder
    // named old.dbf is passed over.
    if (LowerAscii(path.extension().string()) != ".dbf" || !it->is_regular_file(error)) continue;
    tables.emplace_back(path.stem().string(), path);
  }
  // Folders are read in no particular order; sorting the pairs by name makes both listings
  // repeatable.
  std::sort(tables.begin(), tables.end());
  return tables;
}

bool hasWildcard(const std::string& pattern) {
  return pattern.find_first_of("%_") != std::string::npos;
}

}  // namespace

bool MatchesPattern(std::string_view text, std::string_view pattern) {
  return sql::LikeMatches(text, pattern, true, true);
}

Result<sql::ResultSet> TablesResult(const sql::Session& session, const std::string& tablePattern,
                                    const std::string& tableTypes) {
  sql::ResultSet result;
  result.columns = {CatalogTextColumn("TABLE_CAT"), CatalogTextColumn("TABLE_SCHEM"),
                    CatalogTextColumn("TABLE_NAME"), CatalogTextColumn("TABLE_TYPE"),
                    CatalogTextColumn("REMARKS")};
  const std::string types = LowerAscii(tableTypes);
  // A caller that asks only for another kind, such as VIEW, gets the headings without rows. The
  // word is searched for anywhere in the list, so 'TABLE','VIEW' passes with its quotes.
  if (!types.empty() && types.find("table") == std::string::npos) return result;
  const std::string pattern = tablePattern.empty() ? "%" : tablePattern;
  for (const auto& [name, path] : tablesOf(session)) {
    if (!MatchesPattern(name, pattern)) continue;
    result.rows.push_back(
        {Value(Null{}), Value(Null{}), Value(name), Value(std::string("TABLE")), Value(Null{})});
  }
  return result;
}

Result<sql::ResultSet> ColumnsResult(const sql::Session& session, const std::string& tablePattern,
                                     const std::string& columnPattern) {
  sql::ResultSet result;
  result.columns = {
      CatalogTextColumn("TABLE_CAT"),          CatalogTextColumn("TABLE_SCHEM"),
      CatalogTextColumn("TABLE_NAME"),         CatalogTextColumn("COLUMN_NAME"),
      CatalogNumberColumn("DATA_TYPE"),        CatalogTextColumn("TYPE_NAME"),
      CatalogNumberColumn("COLUMN_SIZE"),      CatalogNumberColumn("BUFFER_LENGTH"),
      CatalogNumberColumn("DECIMAL_DIGITS"),   CatalogNumberColumn("NUM_PREC_RADIX"),
      CatalogNumberColumn("NULLABLE"),         CatalogTextColumn("REMARKS"),
      CatalogTextColumn("COLUMN_DEF"),         CatalogNumberColumn("SQL_DATA_TYPE"),
      CatalogNumberColumn("SQL_DATETIME_SUB"), CatalogNumberColumn("CHAR_OCTET_LENGTH"),
      CatalogNumberColumn("ORDINAL_POSITION"), CatalogTextColumn("IS_NULLABLE")};
  const std::string tables = tablePattern.empty() ? "%" : tablePattern;
  const std::string columns = columnPattern.empty() ? "%" : columnPattern;
  for (const auto& [name, path] : tablesOf(session)) {
    if (!MatchesPattern(name, tables)) continue;
    // Opened here to find out whether the table can be read; the columns themselves come from
    // DescribeColumns below.
    auto table = Table::Open(path, Table::Access::kRead, session.locks);
    if (!table) {
      // An empty pattern has become % by now and counts as a listing. A plain name asks for one
      // table, so its failure is reported.
      if (hasWildcard(tables)) continue;  // a listing goes on past a table it cannot read
      return table.error();
    }
    // Stands for SELECT * on this file, so the columns are those the SQL layer describes for a
    // query.
    sql::Select all;
    all.items.push_back({sql::SelectItem::Kind::kAllColumns, "", ""});
    all.table = path.filename().string();
    auto described = sql::DescribeColumns(session, all);
    if (!described) return described.error();
    std::int64_t position = 0;
    for (const auto& info : *described) {
      // Counted before the filter, so ORDINAL_POSITION stays the place in the table: if only the
      // third column matches, its row still says 3.
      ++position;
      if (!MatchesPattern(info.name, columns)) continue;
      const SQLSMALLINT type = SqlTypeOf(info.kind);
      // These three flags decide which optional values a row carries: numbers get DECIMAL_DIGITS
      // and radix 10, text gets CHAR_OCTET_LENGTH, dates get a datetime subcode, and the rest are
      // NULL.
      const bool character = info.kind == ColumnKind::kChar || info.kind == ColumnKind::kVarChar ||
                             info.kind == ColumnKind::kLongChar;
      const bool numeric = info.kind == ColumnKind::kDecimal || info.kind == ColumnKind::kInteger ||
                           info.kind == ColumnKind::kDouble;
      const bool dated = info.kind == ColumnKind::kDate || info.kind == ColumnKind::kTimestamp;
      // Octets of the UTF-16 text; a memo's size is already the largest an SQLINTEGER holds.
      const std::int64_t octets = std::min<std::int64_t>(
          character ? std::int64_t{info.size} * 2 : std::int64_t{info.size}, 2147483647);
      // A text column of 10 characters answers COLUMN_SIZE 10 and 20 octets. A memo of 2147483647
      // would double to 4294967294 and is held at 2147483647.
      result.rows.push_back({
          Value(Null{}),
          Value(Null{}),
          Value(name),
          Value(info.name),
          Value(static_cast<std::int64_t>(type)),
          Value(std::string(TypeNameOf(info.kind))),
          Value(static_cast<std::int64_t>(info.size)),
          Value(octets),
          numeric ? Value(static_cast<std::int64_t>(info.decimals)) : Value(Null{}),
          numeric ? Value(std::int64_t{10}) : Value(Null{}),
          Value(static_cast<std::int64_t>(info.nullable ? SQL_NULLABLE : SQL_NO_NULLS)),
          Value(Null{}),
          Value(Null{}),
          Value(static_cast<std::int64_t>(dated ? SQL_DATETIME : type)),
          dated ? Value(static_cast<std::int64_t>(
                      info.kind == ColumnKind::kDate ? SQL_CODE_DATE : SQL_CODE_TIMESTAMP))
                : Value(Null{}),
          character ? Value(octets) : Value(Null{}),
          Value(position),
          Value(std::string(info.nullable ? "YES" : "NO")),
      });
    }
  }
  return result;
}

// One type can give several rows: SQL_DECIMAL gives NUMERIC and CURRENCY. A type that is not in
// the list gives the headings without rows.
sql::ResultSet TypeInfoResult(SQLSMALLINT dataType) {
  sql::ResultSet result;
  result.columns = {
      CatalogTextColumn("TYPE_NAME"),           CatalogNumberColumn("DATA_TYPE"),
      CatalogNumberColumn("COLUMN_SIZE"),       CatalogTextColumn("LITERAL_PREFIX"),
      CatalogTextColumn("LITERAL_SUFFIX"),      CatalogTextColumn("CREATE_PARAMS"),
      CatalogNumberColumn("NULLABLE"),          CatalogNumberColumn("CASE_SENSITIVE"),
      CatalogNumberColumn("SEARCHABLE"),        CatalogNumberColumn("UNSIGNED_ATTRIBUTE"),
      CatalogNumberColumn("FIXED_PREC_SCALE"),  CatalogNumberColumn("AUTO_UNIQUE_VALUE"),
      CatalogTextColumn("LOCAL_TYPE_NAME"),     CatalogNumberColumn("MINIMUM_SCALE"),
      CatalogNumberColumn("MAXIMUM_SCALE"),     CatalogNumberColumn("SQL_DATA_TYPE"),
      CatalogNumberColumn("SQL_DATETIME_SUB"),  CatalogNumberColumn("NUM_PREC_RADIX"),
      CatalogNumberColumn("INTERVAL_PRECISION")};
  // Every SQL type a FoxPro field is read as or can be written from, ordered by DATA_TYPE and
  // then by how closely the FoxPro type matches it. Text is read as the wide types; the narrow
  // ones are what applications that bind SQL_CHAR look for.
  struct Row {
    SQLSMALLINT type;
    // Answered as both TYPE_NAME and LOCAL_TYPE_NAME. It is no unique key, since wide and narrow
    // text share their names.
    const char* name;
    // Characters for text, digits for numbers, and for dates the length of the written form: 10
    // for 2024-01-31, 19 for 2024-01-31 12:30:00.
    std::int64_t size;
    // Prefix and suffix wrap a value into a literal: around 2024-01-31 the DATE pair gives {d
    // '2024-01-31'}.
    const char* prefix;
    const char* suffix;
    // The parameters a column definition takes for this type; empty, and so NULL in the answer,
    // where it takes none.
    const char* params;
    bool caseSensitive;
    bool fixedScale;  // currency
    // Used for numeric types only; elsewhere the 0 is a filler and MAXIMUM_SCALE is NULL.
    std::int64_t maximumScale;
  };
  // Nothing sorts these rows later, so a new one has to be inserted at its DATA_TYPE place. The
  // wide text types have negative codes and therefore come first.
  static const Row kRows[] = {
      {SQL_WLONGVARCHAR, "MEMO", 2147483647, "'", "'", "", true, false, 0},
      {SQL_WVARCHAR, "VARCHAR", 254, "'", "'", "max length", true, false, 0},
      {SQL_WCHAR, "CHAR", 254, "'", "'", "length", true, false, 0},
      {SQL_BIT, "LOGICAL", 1, "", "", "", false, false, 0},
      {SQL_LONGVARBINARY, "BLOB", 2147483647, "", "", "", false, false, 0},
      {SQL_VARBINARY, "VARBINARY", 254, "", "", "max length", false, false, 0},
      {SQL_BINARY, "CHAR BINARY", 254, "", "", "length", false, false, 0},
      {SQL_LONGVARCHAR, "MEMO", 2147483647, "'", "'", "", true, false, 0},
      {SQL_CHAR, "CHAR", 254, "'", "'", "length", true, false, 0},
      {SQL_NUMERIC, "NUMERIC", 20, "", "", "precision,scale", false, false, 19},
      {SQL_DECIMAL, "NUMERIC", 20, "", "", "precision,scale", false, false, 19},
      {SQL_DECIMAL, "CURRENCY", 19, "", "", "", false, true, 4},
      {SQL_INTEGER, "INTEGER", 10, "", "", "", false, false, 0},
      {SQL_FLOAT, "FLOAT", 20, "", "", "precision,scale", false, false, 19},
      {SQL_DOUBLE, "DOUBLE", 15, "", "", "", false, false, 0},
      {SQL_VARCHAR, "VARCHAR", 254, "'", "'", "max length", true, false, 0},
      {SQL_TYPE_DATE, "DATE", 10, "{d '", "'}", "", false, false, 0},
      {SQL_TYPE_TIMESTAMP, "DATETIME", 19, "{ts '", "'}", "", false, false, 0},
  };
  for (const auto& row : kRows) {
    if (dataType != SQL_ALL_TYPES && dataType != row.type) continue;
    const bool dated = row.type == SQL_TYPE_DATE || row.type == SQL_TYPE_TIMESTAMP;
    const bool numeric = row.type == SQL_NUMERIC || row.type == SQL_DECIMAL ||
                         row.type == SQL_INTEGER || row.type == SQL_FLOAT || row.type == SQL_DOUBLE;
    // Currency has a single scale, so its minimum and maximum are both 4, while NUMERIC ranges
    // from 0 to 19.
    const std::int64_t scale = row.fixedScale ? row.maximumScale : 0;
    // For dates, DATA_TYPE keeps the exact type, while SQL_DATA_TYPE holds the general
    // SQL_DATETIME and the subcode tells date from timestamp.
    result.rows.push_back({
        Value(std::string(row.name)),
        Value(static_cast<std::int64_t>(row.type)),
        Value(row.size),
        textOrNull(row.prefix),
        textOrNull(row.suffix),
        textOrNull(row.params),
        Value(std::int64_t{SQL_NULLABLE}),
        Value(static_cast<std::int64_t>(row.caseSensitive ? 1 : 0)),
        Value(std::int64_t{SQL_SEARCHABLE}),
        numeric ? Value(std::int64_t{0}) : Value(Null{}),
        Value(static_cast<std::int64_t>(row.fixedScale ? 1 : 0)),
        Value(std::int64_t{0}),
        Value(std::string(row.name)),
        numeric ? Value(scale) : Value(Null{}),
        numeric ? Value(row.maximumScale) : Value(Null{}),
        Value(static_cast<std::int64_t>(dated ? SQL_DATETIME : row.type)),
        dated ? Value(static_cast<std::int64_t>(row.type == SQL_TYPE_DATE ? SQL_CODE_DATE
                                                                          : SQL_CODE_TIMESTAMP))
              : Value(Null{}),
        numeric ? Value(std::int64_t{10}) : Value(Null{}),
        Value(Null{}),
    });
  }
  return result;
}

// The 128 is only the size declared to the application; nothing here cuts a longer value to it.
ColumnInfo CatalogTextColumn(const char* name) {
  return {name, ColumnKind::kVarChar, 128, 0, true};
}

// Ten digits fit the largest 32-bit integer, 2147483647, which is also the size given for memos.
ColumnInfo CatalogNumberColumn(const char* name) {
  return {name, ColumnKind::kInteger, 10, 0, true};
}

}  // namespace qivo::dbf::driver

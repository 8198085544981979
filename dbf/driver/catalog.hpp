#pragma once

#include <string>

#include "base/odbc_headers.hpp"
#include "dbf/sql/executor.hpp"
#include "dbf/table/error.hpp"

namespace qivo::dbf::driver {

// The result sets of the catalog functions, for tools that list what a data source holds
// (isql's "help", pyodbc's cursor.tables() and cursor.columns()). Patterns use % and _.
Result<sql::ResultSet> TablesResult(const sql::Session& session, const std::string& tablePattern,
                                    const std::string& tableTypes);
Result<sql::ResultSet> ColumnsResult(const sql::Session& session, const std::string& tablePattern,
                                     const std::string& columnPattern);
sql::ResultSet TypeInfoResult(SQLSMALLINT dataType);

// The keys of one table from its structural index: its tags (candidate tags are the unique
// ones), its primary key, and the columns that identify a record (SQL_BEST_ROWID).
Result<sql::ResultSet> StatisticsResult(const sql::Session& session, const std::string& tableName,
                                        bool uniqueOnly);
Result<sql::ResultSet> PrimaryKeysResult(const sql::Session& session, const std::string& tableName);
Result<sql::ResultSet> SpecialColumnsResult(const sql::Session& session,
                                            const std::string& tableName, SQLUSMALLINT identifier);

// The columns of the catalog's result sets: text (VARCHAR(128)) and integer ones, all nullable.
sql::ColumnInfo CatalogTextColumn(const char* name);
sql::ColumnInfo CatalogNumberColumn(const char* name);

// SQL LIKE with % and _ (and \ to take either literally), ignoring letter case.
bool MatchesPattern(std::string_view text, std::string_view pattern);

}  // namespace qivo::dbf::driver

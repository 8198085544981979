#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbschema/dbschema.hpp"
#include "sql/pool.hpp"
#include "utils/error.hpp"

namespace qivo::dbschema {

// The access data for one location's schema work.
struct Credential {
  std::string Host;
  std::string Port;
  std::string User;
  std::string Pswd;
  std::string DBName;  // the location's name
};

// One row of the server's column listing, its type parsed.
struct LocalColumn {
  std::string Field;
  std::string Type;  // the bare type keyword ("decimal" of "decimal(12,2) unsigned")
  std::string Null;
  std::string Key;
  std::optional<std::string> Default;
  std::string Extra;
  std::int32_t Length = 0;   // length, or total digits of a decimal; 0 when the type has none
  std::int32_t Decimal = 0;  // digits after the point; 0 when none
};

// One row of the server's index listing (the columns the work needs).
struct LocalIndex {
  std::string Table;
  std::string KeyName;  // "PRIMARY" for the primary key
  std::int64_t SeqIndex = 0;
  std::string ColumnName;
};

// Brings a location's MySQL database up to schema documents: creates the database and missing
// tables, adds missing columns and indexes, widens char, varchar and decimal columns that are too
// narrow. Nothing is dropped or narrowed. Names from a document are quoted, so a name can never
// change what a statement does; the column attributes ("extra") and index column lists go into
// the statements as written, since applying them is the purpose. One object per location start;
// its calls run one after the other.
class Schema {
 public:
  // Makes `credential` the current one and creates its database when missing.
  [[nodiscard]] utils::Status SetCredentials(const Credential& credential);

  // Applies one schema document to the current credential's database. Errors of adding or
  // widening columns and adding indexes of an existing table are dropped: the next table follows.
  [[nodiscard]] utils::Status Exec(std::string_view schemaJSON);

 private:
  [[nodiscard]] utils::Status openConnection(bool useDB);
  void closeConnection();
  [[nodiscard]] utils::Result<bool> tableExists(const std::string& table);
  // Runs one statement that changes the schema; what it reports back is not needed.
  [[nodiscard]] utils::Status execute(const std::string& statement);
  [[nodiscard]] utils::Status createTable(const Table& table);
  [[nodiscard]] utils::Status validateColumns(const Table& table);
  [[nodiscard]] utils::Status validateIndexes(const Table& table);
  [[nodiscard]] utils::Result<std::vector<LocalColumn>> getColumns(const std::string& table);
  [[nodiscard]] utils::Status updateColumnIfRequired(const std::string& table,
                                                     const LocalColumn& localColumn,
                                                     const Column& column);
  [[nodiscard]] utils::Status createColumn(const std::string& table, const Column& column);
  [[nodiscard]] utils::Status updateColumn(const std::string& table, const Column& column);
  [[nodiscard]] utils::Result<std::vector<LocalIndex>> getIndexes(const std::string& table);
  [[nodiscard]] utils::Status createIndex(const std::string& table, const Index& index);

  Credential cred_;
  std::shared_ptr<sql::Pool> db_;  // open during one SetCredentials or Exec
};

// Whether the credential's database exists on its server.
[[nodiscard]] utils::Result<bool> DatabaseExists(const Credential& credential);
// Drops the credential's database (a registration that failed drops the one it made).
[[nodiscard]] utils::Status DropDatabase(const Credential& credential);

// The type clause of a column: "char(10)", "varchar(60)", "decimal(12,2)", or the type alone.
[[nodiscard]] std::string TypeClause(const Column& column);

// The CREATE TABLE statement of a table of a document.
[[nodiscard]] utils::Result<std::string> CreateTableStatement(const Table& table);

// Parses a listed type text ("varchar(60)", "decimal(12,2) unsigned", "int(11)", "date") into
// Type, Length and Decimal of `column`.
[[nodiscard]] utils::Status proccessColumnTypes(LocalColumn& column);

}  // namespace qivo::dbschema

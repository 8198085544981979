#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.hpp"

namespace qivo::dbschema {

// One column of a schema document.
struct Column {
  std::string Field;     // column name
  std::string Type;      // MySQL type keyword; "char", "varchar" and "decimal" take Len and Dec
  std::int32_t Len = 0;  // length of char/varchar, total digits of decimal, DBF alignment width
  std::int32_t Dec = 0;  // digits after the point of decimal
  std::string Extra;     // further column attributes, written unchanged after the type
  bool Ralign = false;   // values are right-aligned to Len characters in the DBF tables
  friend bool operator==(const Column&, const Column&) = default;
};

// One index of a table; the name "primary" (exactly) is the primary key.
struct Index {
  std::string Name;
  std::string Flds;  // the column list as it goes between the parentheses
  friend bool operator==(const Index&, const Index&) = default;
};

struct Table {
  std::string Name;
  std::vector<Column> Columns;
  std::vector<Index> Indexes;
};

// A schema document: the tables in the order in which they are applied.
struct DBSchema {
  std::vector<Table> Tables;
};

// Table name -> column name -> column, both compared exactly.
using ColumnMap = std::map<std::string, Column, std::less<>>;
using MapTables = std::map<std::string, ColumnMap, std::less<>>;

// Reads a schema document. Member names match without regard to case, unknown members are
// ignored, missing ones stay empty; a value of the wrong kind makes the whole document invalid.
[[nodiscard]] utils::Result<DBSchema> ParseSchema(std::string_view document);

// Builds the schema map from the documents in order (base first, custom second): a table listed
// by several documents gets the union of their columns, and a later document's definition of a
// column wins. Then adds the monthly cfdi tables (generateCFDISchemas). On a parse error the map
// holds what was built before it.
[[nodiscard]] utils::Status LoadMap(const std::vector<std::string>& schemas, MapTables& mapTables);

// The column `column` of `table` in the map; null when either is missing.
[[nodiscard]] const Column* FindColumn(const MapTables& mapTables, std::string_view table,
                                       std::string_view column);
// Why FindColumn found nothing: the table when the map has no such table (so that an event for
// a table this site does not have is not blamed on its first column), else the column.
[[nodiscard]] utils::Error NotInSchema(const MapTables& mapTables, std::string_view table,
                                       std::string_view column);

}  // namespace qivo::dbschema

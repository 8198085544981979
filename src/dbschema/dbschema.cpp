/*
 * Turns JSON schema documents into tables and merges them into a map of table name to column name
 * to column. ParseSchema reads one document through nested readers, ReadTable handing the array
 * elements to ReadColumn and ReadIndex. LoadMap runs it over the documents in order and ends with
 * the monthly cfdi tables. FindColumn looks things up in the finished map, and NotInSchema words
 * the reason when that finds nothing.
 */
#include "dbschema/dbschema.hpp"

#include <fmt/format.h>

#include "dbschema/cfditable.hpp"
#include "utils/json_record.hpp"

namespace qivo::dbschema {
namespace {

utils::Status ReadColumn(const nlohmann::json& json, const std::string& where, Column& column) {
  return utils::ReadMembers(json, where,
                            {{"field", &column.Field},
                             {"type", &column.Type},
                             {"len", &column.Len},
                             {"dec", &column.Dec},
                             {"extra", &column.Extra},
                             {"ralign", &column.Ralign}});
}

utils::Status ReadIndex(const nlohmann::json& json, const std::string& where, Index& index) {
  return utils::ReadMembers(json, where, {{"name", &index.Name}, {"flds", &index.Flds}});
}

// Stops at the first member that fails; the partly filled table is then dropped, as ParseSchema
// returns just the error.
utils::Status ReadTable(const nlohmann::json& json, const std::string& where, Table& table) {
  if (auto read = utils::ReadMember(json, "name", where, table.Name); !read) return read;
  if (auto read = utils::ReadArrayMember(json, "columns", where, table.Columns, ReadColumn); !read)
    return read;
  return utils::ReadArrayMember(json, "indexes", where, table.Indexes, ReadIndex);
}

}  // namespace

utils::Result<DBSchema> ParseSchema(std::string_view document) {
  auto json = utils::ParseJson(document);
  if (!json) return json.error();
  DBSchema schema;
  // A document that is JSON null counts as an empty schema, not as an error.
  if (json->is_null()) return schema;
  if (!json->is_object()) return utils::JsonKindError("el esquema", "un objeto", *json);
  if (auto read = utils::ReadArrayMember(*json, "tables", "", schema.Tables, ReadTable); !read) {
    return read.error();
  }
  return schema;
}

utils::Status LoadMap(const std::vector<std::string>& schemas, MapTables& mapTables) {
  mapTables.clear();
  for (const std::string& document : schemas) {
    auto schema = ParseSchema(document);
    if (!schema) return schema.error();
    for (const Table& table : schema->Tables) {
      // Within one table a field listed twice keeps its later entry; across documents the
      // later document's column replaces the earlier one. A table without columns adds nothing.
      for (const Column& column : table.Columns) mapTables[table.Name][column.Field] = column;
    }
  }
  // This must follow the merge: it copies the columns of cfdi as they stand, so a column that a
  // later document adds to cfdi reaches the monthly tables too. It also makes the load fail when
  // no document gives cfdi a column.
  return generateCFDISchemas(mapTables);
}

// The pointer leads into mapTables, so it must not be kept across a LoadMap, which clears the map.
const Column* FindColumn(const MapTables& mapTables, std::string_view table,
                         std::string_view column) {
  const auto t = mapTables.find(table);
  if (t == mapTables.end()) return nullptr;
  const auto c = t->second.find(column);
  return c == t->second.end() ? nullptr : &c->second;
}

utils::Error NotInSchema(const MapTables& mapTables, std::string_view table,
                         std::string_view column) {
  if (mapTables.find(table) == mapTables.end()) {
    return utils::Error(fmt::format("La tabla '{}' no esta en el esquema", table));
  }
  return utils::Error(
      fmt::format("La columna '{}' de la tabla '{}' no esta en el esquema", column, table));
}

}  // namespace qivo::dbschema

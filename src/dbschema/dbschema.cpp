#include "dbschema/dbschema.hpp"

#include <fmt/format.h>

#include "dbschema/cfditable.hpp"
#include "utils/json_record.hpp"

namespace qivo::dbschema {
namespace {

// Reads the array member `name` of `object` (null or missing: empty), each element through
// `readOne(element, where)`; a null element gives an empty record.
template <class Record, class ReadOne>
utils::Status ReadArray(const nlohmann::json& object, std::string_view name, std::string_view where,
                        std::vector<Record>& into, ReadOne&& readOne) {
  const nlohmann::json* array = utils::FindMember(object, name);
  const std::string path = where.empty() ? std::string(name) : fmt::format("{}.{}", where, name);
  if (array == nullptr || array->is_null()) return {};
  if (!array->is_array()) return utils::JsonKindError(path, "una lista", *array);
  into.clear();
  for (size_t i = 0; i < array->size(); ++i) {
    const nlohmann::json& element = (*array)[i];
    const std::string elementPath = fmt::format("{}[{}]", path, i);
    Record& record = into.emplace_back();
    if (element.is_null()) continue;
    if (!element.is_object()) return utils::JsonKindError(elementPath, "un objeto", element);
    if (auto read = readOne(element, elementPath, record); !read) return read;
  }
  return {};
}

utils::Status ReadColumn(const nlohmann::json& json, const std::string& where, Column& column) {
  for (auto read : {utils::ReadMember(json, "field", where, column.Field),
                    utils::ReadMember(json, "type", where, column.Type),
                    utils::ReadMember(json, "len", where, column.Len),
                    utils::ReadMember(json, "dec", where, column.Dec),
                    utils::ReadMember(json, "extra", where, column.Extra),
                    utils::ReadMember(json, "ralign", where, column.Ralign)}) {
    if (!read) return read;
  }
  return {};
}

utils::Status ReadIndex(const nlohmann::json& json, const std::string& where, Index& index) {
  if (auto read = utils::ReadMember(json, "name", where, index.Name); !read) return read;
  return utils::ReadMember(json, "flds", where, index.Flds);
}

utils::Status ReadTable(const nlohmann::json& json, const std::string& where, Table& table) {
  if (auto read = utils::ReadMember(json, "name", where, table.Name); !read) return read;
  if (auto read = ReadArray(json, "columns", where, table.Columns, ReadColumn); !read) return read;
  return ReadArray(json, "indexes", where, table.Indexes, ReadIndex);
}

}  // namespace

utils::Result<DBSchema> ParseSchema(std::string_view document) {
  auto json = utils::ParseJson(document);
  if (!json) return json.error();
  DBSchema schema;
  if (json->is_null()) return schema;
  if (!json->is_object()) return utils::JsonKindError("el esquema", "un objeto", *json);
  if (auto read = ReadArray(*json, "tables", "", schema.Tables, ReadTable); !read) {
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
  return generateCFDISchemas(mapTables);
}

}  // namespace qivo::dbschema

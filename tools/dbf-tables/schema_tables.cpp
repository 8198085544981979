/*
 * Prepares schema documents for the creation of DBF tables in two steps. MergeSchemas folds the
 * parsed documents into one list of tables, and DbfSpecOf then maps a table of that list column by
 * column to FoxPro field types and widths. Both stop at the first problem and return it as the
 * error, so a caller gets a complete result or none.
 */
#include "schema_tables.hpp"

#include <algorithm>
#include <cctype>

namespace qivo::tools {

utils::Result<std::vector<dbschema::Table>> MergeSchemas(
    const std::vector<std::string>& documents) {
  std::vector<dbschema::Table> tables;
  for (const std::string& document : documents) {
    auto schema = dbschema::ParseSchema(document);
    if (!schema) return schema.error();
    for (const dbschema::Table& table : schema->Tables) {
      auto known = std::find_if(tables.begin(), tables.end(),
                                [&](const dbschema::Table& t) { return t.Name == table.Name; });
      if (known == tables.end()) {
        tables.push_back(table);
        continue;
      }
      // For a table already known only the columns are merged; the rest of it stays as the first
      // document gave it. Replacing a column in place keeps its position, and so the field order
      // of the DBF.
      for (const dbschema::Column& column : table.Columns) {
        auto same =
            std::find_if(known->Columns.begin(), known->Columns.end(),
                         [&](const dbschema::Column& c) { return c.Field == column.Field; });
        if (same == known->Columns.end()) {
          known->Columns.push_back(column);
        } else {
          *same = column;
        }
      }
    }
  }
  return tables;
}

utils::Result<dbf::TableSpec> DbfSpecOf(const dbschema::Table& table) {
  dbf::TableSpec spec;
  for (const dbschema::Column& column : table.Columns) {
    dbf::FieldSpec field;
    field.name = column.Field;
    for (char& c : field.name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string& type = column.Type;
    // The clamp comes before the cast, so a varchar of 300 becomes 254 and does not wrap around in
    // the eight-bit length.
    const auto width = [](int n) { return static_cast<std::uint8_t>(std::clamp(n, 1, 254)); };
    if (type == "char" || type == "varchar") {
      field.type = 'C';
      field.length = width(column.Len);
    } else if (type == "decimal") {
      field.type = 'N';
      // decimal(10,2) gives length 12 with 2 decimals.
      field.length = static_cast<std::uint8_t>(std::clamp(column.Len + 2, 3, 20));
      field.decimals = static_cast<std::uint8_t>(std::clamp(column.Dec, 0, 15));
    } else if (type == "int" || type == "bigint" || type == "tinyint" || type == "smallint") {
      field.type = 'N';
      // Wide enough for the lowest signed value: -9223372036854775808 takes 20 characters,
      // -2147483648 takes 11, -32768 takes 6 and -128 takes 4.
      field.length = type == "bigint" ? 20 : type == "int" ? 11 : type == "smallint" ? 6 : 4;
    } else if (type == "boolean") {
      field.type = 'L';
      field.length = 1;
    } else if (type == "date") {
      field.type = 'D';
      field.length = 8;
    } else if (type == "datetime" || type == "timestamp") {
      field.type = 'T';
      field.length = 8;
    } else if (type == "text" || type == "mediumtext" || type == "longtext") {
      field.type = 'M';
      field.length = 4;
    } else {
      return utils::Error("la columna " + column.Field + " de la tabla " + table.Name +
                          " tiene el tipo " + type + ", que no tiene equivalente en FoxPro");
    }
    spec.fields.push_back(field);
  }
  return spec;
}

}  // namespace qivo::tools

/*
 * Looks up a table's long field names in the database container that its header links to. The
 * container is itself opened as a table. One pass over its records finds the wanted table's object
 * id and collects field names with the id of their parent; the names whose parent is that id are
 * the result. Their count must equal that of the table's user fields, so that names and fields can
 * be paired by position.
 */
#include "dbf/table/database_names.hpp"

#include <cctype>
#include <optional>

#include "dbf/table/companion.hpp"
#include "dbf/table/table.hpp"

namespace qivo::dbf {
namespace {

// How a container names a table: its file name without extension, blanks as underscores, in any
// letter case.
std::string objectName(std::string text) {
  // Both the file's stem and the name in the container pass through here before they are compared.
  // "My Table " and "my_table" come out equal, since the trailing blank turns into an underscore
  // and is then dropped.
  for (auto& c : text) {
    c = c == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  while (!text.empty() && text.back() == '_') text.pop_back();
  return text;
}

// A value that is not text, or cannot be decoded, gives an empty string, which matches neither of
// the record types looked for below.
std::string textOf(const FieldCodec& codec, const Field& field, const std::uint8_t* record) {
  auto value = codec.Decode(field, record);
  if (!value) return {};
  if (const auto* text = std::get_if<std::string>(&*value)) {
    std::string trimmed = *text;
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
    return trimmed;
  }
  return {};
}

std::optional<std::int64_t> numberOf(const FieldCodec& codec, const Field& field,
                                     const std::uint8_t* record) {
  auto value = codec.Decode(field, record);
  if (!value) return std::nullopt;
  if (const auto* number = std::get_if<std::int64_t>(&*value)) return *number;
  return std::nullopt;
}

}  // namespace

Result<std::vector<std::string>> LongFieldNames(const std::filesystem::path& table,
                                                const TableHeader& header) {
  if (!header.backlinkSet) return std::vector<std::string>{};
  const std::string name = table.filename().string();
  std::string link = header.backlink;
  // The path is split by std::filesystem below, which on Linux takes only the forward slash as a
  // separator.
  for (auto& c : link) c = c == '\\' ? '/' : c;
  const std::filesystem::path relative(link);
  // The link counts from the table's folder: for data/sales/orders.dbf and ../shop.dbc the search
  // for shop.dbc runs in data/sales/.. instead of the working folder.
  const auto folder = (table.parent_path() / relative).parent_path();
  auto found = FindIgnoringCase(folder, relative.filename().string());
  if (!found) {
    return Error(ErrorKind::kNotFound,
                 "The database container " + header.backlink + " of table " + name + " is missing");
  }
  auto dbc = Table::Open(*found, Table::Access::kRead, {});
  if (!dbc) return dbc.error();
  const TableHeader& h = dbc->header();
  const Field* objectId = h.FindField("OBJECTID");
  const Field* parentId = h.FindField("PARENTID");
  const Field* objectType = h.FindField("OBJECTTYPE");
  const Field* objectNameField = h.FindField("OBJECTNAME");
  if (objectId == nullptr || parentId == nullptr || objectType == nullptr ||
      objectNameField == nullptr) {
    return Error(ErrorKind::kDamaged, found->filename().string() + " is not a database container");
  }
  auto count = dbc->RecordCount();
  if (!count) return count.error();
  std::vector<std::uint8_t> records;
  auto read = dbc->ReadRecords(1, *count, records);
  if (!read) return read.error();
  const FieldCodec& codec = dbc->codec();
  const std::string wanted = objectName(table.stem().string());
  std::optional<std::int64_t> tableId;
  // Fields of every table are kept, because a field's record may come before the record that
  // reveals the id of the wanted table.
  std::vector<std::pair<std::int64_t, std::string>> fields;  // parent, name, in record order
  for (std::uint32_t i = 0; i < *read; ++i) {
    const std::uint8_t* record = records.data() + static_cast<std::size_t>(i) * h.recordLength;
    if (record[0] == static_cast<std::uint8_t>(kDeleted)) continue;
    const std::string type = textOf(codec, *objectType, record);
    if (type == "Table" && objectName(textOf(codec, *objectNameField, record)) == wanted) {
      if (tableId) {
        return Error(ErrorKind::kDamaged,
                     found->filename().string() + " names table " + wanted + " twice");
      }
      tableId = numberOf(codec, *objectId, record);
    } else if (type == "Field") {
      auto parent = numberOf(codec, *parentId, record);
      if (parent) fields.emplace_back(*parent, textOf(codec, *objectNameField, record));
    }
  }
  if (!tableId) {
    return Error(ErrorKind::kNotFound,
                 found->filename().string() + " does not describe table " + name);
  }
  std::vector<std::string> names;
  for (const auto& [parent, field] : fields) {
    if (parent == *tableId) names.push_back(field);
  }
  // System fields are left out of the count because the result has one name per user field.
  std::size_t userFields = 0;
  for (const auto& field : header.fields) userFields += field.system() ? 0 : 1;
  if (names.size() != userFields) {
    return Error(ErrorKind::kDamaged, found->filename().string() + " describes " +
                                          std::to_string(names.size()) + " fields of " + name +
                                          ", the table has " + std::to_string(userFields));
  }
  return names;
}

}  // namespace qivo::dbf

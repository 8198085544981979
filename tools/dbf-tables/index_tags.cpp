/*
 * Turns the indexes of a schema table into FoxPro tag definitions. For each index TagsOf looks up
 * its comma-separated columns among the fields of the DBF structure, has keyPart give each one's
 * share of the key, joins the shares with + and derives the tag name. An index that cannot be
 * expressed is dropped without an error.
 */
#include "index_tags.hpp"

#include <cctype>
#include <optional>
#include <set>
#include <sstream>

namespace qivo::tools {
namespace {

std::string upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string trimmed(const std::string& text) {
  // Backticks go along with the blanks, so " `rfc` " becomes "rfc".
  const auto first = text.find_first_not_of(" \t`");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t`") - first + 1);
}

// The part of a key expression one column gives, when its type can be part of a key.
std::optional<std::string> keyPart(const dbf::FieldSpec& field, bool alone) {
  const std::string name = field.name;
  switch (field.type) {
    case 'C':
      return name;
    case 'N':
      // Alone, a number is its own key. In a joined key it must be text of fixed width, so that 9
      // sorts before 10: width 12 with 2 decimals gives STR(NAME,12,2).
      if (alone) return name;
      return "STR(" + name + "," + std::to_string(field.length) + "," +
             std::to_string(field.decimals) + ")";
    case 'D':
      return alone ? name : "DTOS(" + name + ")";
    case 'I':
    case 'L':
      if (alone) return name;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::vector<dbf::TagDefinition> TagsOf(const dbschema::Table& table, const dbf::TableSpec& spec) {
  std::vector<dbf::TagDefinition> tags;
  std::set<std::string> names;
  for (const auto& index : table.Indexes) {
    std::vector<const dbf::FieldSpec*> fields;
    std::stringstream columns(index.Flds);
    for (std::string column; std::getline(columns, column, ',');) {
      const std::string wanted = upper(trimmed(column)).substr(0, 10);
      const dbf::FieldSpec* found = nullptr;
      for (const auto& field : spec.fields) {
        if (field.name == wanted) found = &field;
      }
      if (found != nullptr) fields.push_back(found);
    }
    if (fields.empty()) continue;
    std::string expression;
    bool usable = true;
    for (const auto* field : fields) {
      auto part = keyPart(*field, fields.size() == 1);
      if (!part) usable = false;
      if (!expression.empty()) expression += '+';
      expression += part.value_or("");
    }
    // For example idx_clientes_rfc becomes IDX_CLIENTES_RFC, then CLIENTES_RFC, then CLIENTES_R.
    std::string name = upper(index.Name);
    if (name == "PRIMARY") name = "PRIMARYKEY";
    if (name.rfind("IDX_", 0) == 0) name = name.substr(4);
    name = name.substr(0, 10);
    // The insert comes last so that an unusable index does not reserve a name. Of two indexes cut
    // to the same name, the first keeps it.
    if (!usable || name.empty() || !names.insert(name).second) continue;
    tags.push_back({name, expression});
  }
  return tags;
}

}  // namespace qivo::tools

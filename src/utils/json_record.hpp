#pragma once

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "utils/error.hpp"

namespace qivo::utils {

// Reading JSON into records the way the agent's peers write it (the central service, the schema
// documents): member names match without regard to letter case, members the record does not
// know are ignored, a missing or null member leaves the field as it was, and a value of another
// kind (text for a number, a number with a fraction for an integer) is an error.

// Parses JSON text; the error reads "json: <where and what>".
[[nodiscard]] Result<nlohmann::json> ParseJson(std::string_view text);

// The member `name` of `object` matched without regard to letter case (an exact match wins);
// nullptr when `object` is not an object or has no such member.
const nlohmann::json* FindMember(const nlohmann::json& object, std::string_view name);

// Each reads the member `name` of `object` into `field` when it is present and not null.
// `where` names the record in the error text ("tables[2].columns[0]").
[[nodiscard]] Status ReadMember(const nlohmann::json& object, std::string_view name,
                                std::string_view where, std::string& field);
[[nodiscard]] Status ReadMember(const nlohmann::json& object, std::string_view name,
                                std::string_view where, std::int32_t& field);
[[nodiscard]] Status ReadMember(const nlohmann::json& object, std::string_view name,
                                std::string_view where, std::int64_t& field);
[[nodiscard]] Status ReadMember(const nlohmann::json& object, std::string_view name,
                                std::string_view where, bool& field);

// One member of a record and the field it is read into.
struct MemberField {
  std::string_view name;
  std::variant<std::string*, std::int32_t*, std::int64_t*, bool*> field;
};

// Reads each of `members` of `object` as ReadMember does, in order; the first error ends it.
[[nodiscard]] Status ReadMembers(const nlohmann::json& object, std::string_view where,
                                 std::initializer_list<MemberField> members);

// The error for a value of the wrong kind: "json: <where>: se espera <expected>, se encontro
// <kind of value>".
Error JsonKindError(std::string_view where, std::string_view expected, const nlohmann::json& found);

// "where.name", or "name" when `where` is empty.
std::string MemberPath(std::string_view where, std::string_view name);

// Reads the array member `name` of `object` into `into` (missing or null: left as it is), each
// element through `readOne(element, "<where>.<name>[i]", record)`; a null element gives an empty
// record, any other non-object element is an error.
template <class Record, class ReadOne>
[[nodiscard]] Status ReadArrayMember(const nlohmann::json& object, std::string_view name,
                                     std::string_view where, std::vector<Record>& into,
                                     ReadOne&& readOne) {
  const nlohmann::json* array = FindMember(object, name);
  if (array == nullptr || array->is_null()) return {};
  const std::string path = MemberPath(where, name);
  if (!array->is_array()) return JsonKindError(path, "una lista", *array);
  into.clear();
  into.reserve(array->size());
  for (size_t i = 0; i < array->size(); ++i) {
    const nlohmann::json& element = (*array)[i];
    const std::string elementPath = path + "[" + std::to_string(i) + "]";
    Record& record = into.emplace_back();
    if (element.is_null()) continue;
    if (!element.is_object()) return JsonKindError(elementPath, "un objeto", element);
    if (Status read = readOne(element, elementPath, record); !read) return read;
  }
  return {};
}

}  // namespace qivo::utils

#include "utils/json_record.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <limits>

namespace qivo::utils {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// nlohmann's parser stores non-negative integers as unsigned and negative ones as signed, and
// is_number_integer is true for both, hence the extra test. For a 32-bit field, -5 takes the first
// branch, while 2147483648 takes the second, exceeds 2147483647 and falls through to the error. A
// float such as 3.0 matches neither branch and is refused too.
template <class Int>
Status ReadInteger(const nlohmann::json& object, std::string_view name, std::string_view where,
                   Int& field, std::string_view expected) {
  const nlohmann::json* value = FindMember(object, name);
  if (value == nullptr || value->is_null()) return {};
  const std::string path = MemberPath(where, name);
  if (value->is_number_integer() && !value->is_number_unsigned()) {
    const auto number = value->get<std::int64_t>();
    if (number >= std::numeric_limits<Int>::min() && number <= std::numeric_limits<Int>::max()) {
      field = static_cast<Int>(number);
      return {};
    }
  } else if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
      field = static_cast<Int>(number);
      return {};
    }
  }
  return JsonKindError(path, expected, *value);
}

}  // namespace

// "a.b" and "c" give "a.b.c"; an empty `where` stands for the top level and adds no dot.
std::string MemberPath(std::string_view where, std::string_view name) {
  if (where.empty()) return std::string(name);
  return fmt::format("{}.{}", where, name);
}

Result<nlohmann::json> ParseJson(std::string_view text) {
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." without the tag.
    std::string_view what = e.what();
    // `what` points into the exception's own text, so the message is formatted into a new string
    // before the handler ends.
    if (what.starts_with('[')) {
      const size_t close = what.find("] ");
      if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return Error(fmt::format("json: {}", what));
  }
}

// An exact name wins over one differing only in case. Otherwise the last match in key order is
// taken: looking for "name" among "NAME" and "Name" gives "Name". The result points into `object`
// and is valid only while that lives unchanged; a member holding null gives a non-null pointer, so
// callers test both.
const nlohmann::json* FindMember(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  if (auto exact = object.find(name); exact != object.end()) return &*exact;
  const nlohmann::json* found = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (EqualsIgnoringCase(it.key(), name)) found = &*it;
  }
  return found;
}

Error JsonKindError(std::string_view where, std::string_view expected,
                    const nlohmann::json& found) {
  std::string kind = found.type_name();
  // Numbers are quoted by value, because an out-of-range integer has the right type and only its
  // value explains the refusal. Other kinds are given by type name only.
  if (found.is_number()) kind = fmt::format("el numero {}", found.dump());
  return Error(fmt::format("json: {}: se espera {}, se encontro {}", where, expected, kind));
}

Status ReadMember(const nlohmann::json& object, std::string_view name, std::string_view where,
                  std::string& field) {
  const nlohmann::json* value = FindMember(object, name);
  if (value == nullptr || value->is_null()) return {};
  // The type is tested first because get would throw on a mismatch.
  if (!value->is_string()) return JsonKindError(MemberPath(where, name), "un texto", *value);
  field = value->get<std::string>();
  return {};
}

Status ReadMember(const nlohmann::json& object, std::string_view name, std::string_view where,
                  std::int32_t& field) {
  return ReadInteger(object, name, where, field, "un entero de 32 bits");
}

Status ReadMember(const nlohmann::json& object, std::string_view name, std::string_view where,
                  std::int64_t& field) {
  return ReadInteger(object, name, where, field, "un entero de 64 bits");
}

Status ReadMember(const nlohmann::json& object, std::string_view name, std::string_view where,
                  bool& field) {
  const nlohmann::json* value = FindMember(object, name);
  if (value == nullptr || value->is_null()) return {};
  // There is no conversion: 1 and "true" are refused.
  if (!value->is_boolean()) return JsonKindError(MemberPath(where, name), "true o false", *value);
  field = value->get<bool>();
  return {};
}

Status ReadMembers(const nlohmann::json& object, std::string_view where,
                   std::initializer_list<MemberField> members) {
  for (const MemberField& member : members) {
    Status read = std::visit(
        [&](auto* field) { return ReadMember(object, member.name, where, *field); }, member.field);
    if (!read) return read;
  }
  return {};
}

}  // namespace qivo::utils

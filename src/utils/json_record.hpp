#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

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

// The error for a value of the wrong kind: "json: <where>: se espera <expected>, se encontro
// <kind of value>".
Error JsonKindError(std::string_view where, std::string_view expected, const nlohmann::json& found);

}  // namespace qivo::utils

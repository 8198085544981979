#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace qivo::utils {

enum class JsonLayout {
  Compact,   // {"a":1,"b":[2]}
  Indented,  // two spaces per level, "key": value, no newline after the last brace
};

// Encodes a JSON value the way every file and reply of the agent is written: object members
// sorted by key in byte order, "<", ">" and "&" as \u003c, \u003e and \u0026, no trailing
// newline, integers as read and other numbers in their shortest exact form (1.5, 100000, 1e+21).
std::string EncodeJson(const nlohmann::json& value, JsonLayout layout = JsonLayout::Compact);

// Appends the quoted, escaped form of a UTF-8 text (invalid bytes become U+FFFD).
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace qivo::utils

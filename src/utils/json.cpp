/*
 * Writes a JSON tree as text by walking it recursively and appending to a single string.
 * EncodeJson starts the walk at depth 0; Encode handles brackets, commas and indentation and hands
 * strings, keys and floating-point numbers to helpers that append to the same string. Values with
 * no JSON form become null, so encoding goes on rather than stopping.
 */
#include "utils/json.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "utils/utf8.hpp"

namespace qivo::utils {
namespace {

void AppendNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {  // JSON has no form for these; write null rather than bad JSON
    out += "null";
    return;
  }
  const double magnitude = std::fabs(value);
  // Fixed form is used only from 1e-6 up to below 1e21, so the shortest exact text stays well
  // under 64 characters and to_chars cannot run out of room. Zero is excluded from the scientific
  // test and comes out as "0".
  char buffer[64];
  const bool scientific = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value,
                    scientific ? std::chars_format::scientific : std::chars_format::fixed);
  std::string text(buffer, result.ptr);
  if (scientific) {
    // "1e+21", "1e-07" -> "1e-7": exponents with at least one digit, as JavaScript writes them.
    const size_t e = text.find('e');
    // Skips the "e" and the sign. In "1e-07" e is 1 and digits is 3, so the zero there is erased;
    // the size test stops before the last digit could go.
    const size_t digits = e + 2;
    while (text.size() > digits + 1 && text[digits] == '0') text.erase(digits, 1);
  }
  out += text;
}

// `depth` is the level of the value's own closing bracket; its contents sit one level deeper.
// Indented, {"a":[1]} puts "a" after two spaces, 1 after four, "]" after two and "}" at the
// margin. Each nested level costs one recursive call.
void Encode(std::string& out, const nlohmann::json& value, JsonLayout layout, int depth) {
  const bool indented = layout == JsonLayout::Indented;
  auto newline = [&](int level) {
    if (!indented) return;
    out += '\n';
    out.append(static_cast<size_t>(level) * 2, ' ');
  };
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      // Empty containers return early in both layouts; otherwise the two newline calls would split
      // the brackets over lines.
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {  // std::map: sorted in byte order
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        AppendJsonString(out, key);
        out += indented ? ": " : ":";
        Encode(out, member, layout, depth + 1);
      }
      newline(depth);
      out += '}';
      return;
    }
    case nlohmann::json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        Encode(out, element, layout, depth + 1);
      }
      newline(depth);
      out += ']';
      return;
    }
    case nlohmann::json::value_t::string:
      AppendJsonString(out, value.get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    // Integers are printed from their 64-bit form, never through a double, which would round
    // values such as 9007199254740993. The unsigned case is separate because it reaches beyond the
    // signed range.
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return;
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return;
    case nlohmann::json::value_t::number_float:
      AppendNumber(out, value.get<double>());
      return;
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
    case nlohmann::json::value_t::binary:
      out += "null";
      return;
  }
}

}  // namespace

// `text` must not view into `out`, which may move its storage as it grows.
void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (size_t i = 0; i < text.size();) {
    // As a signed char, a byte of 0x80 or more would be negative and pass for ASCII in the next
    // test.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        // Escaping these three keeps markup such as a closing tag from appearing literally when
        // the JSON is placed inside HTML.
        case '<':
          out += "\\u003c";
          break;
        case '>':
          out += "\\u003e";
          break;
        case '&':
          out += "\\u0026";
          break;
        default:
          if (c < 0x20) {
            out += fmt::format("\\u{:04x}", c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    char32_t codepoint = 0;
    const size_t length = DecodeUtf8(text, i, codepoint);
    // Length 0 marks bytes that do not decode. One replacement is written and a single byte
    // skipped, so a valid character right after it is still found and the loop always advances.
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    const std::string_view sequence = text.substr(i, length);
    // U+2028 and U+2029 end lines in JavaScript; escape them like other encoders of the web do.
    if (sequence == "\u2028") {
      out += "\\u2028";
    } else if (sequence == "\u2029") {
      out += "\\u2029";
    } else {
      out += sequence;
    }
    i += length;
  }
  out += '"';
}

std::string EncodeJson(const nlohmann::json& value, JsonLayout layout) {
  std::string out;
  Encode(out, value, layout, 0);
  return out;
}

}  // namespace qivo::utils

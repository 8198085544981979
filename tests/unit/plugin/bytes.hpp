#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace qivo::testing {

// Bytes written as in the protocol notes: hex pairs, "quoted text", and "|" or spaces as
// separators, e.g. Hex(R"(17 | ff82 01 12"Plugin.FilterEvent" 00)").
inline std::string Hex(std::string_view notation) {
  std::string bytes;
  for (std::size_t i = 0; i < notation.size();) {
    const char c = notation[i];
    if (c == '"') {
      const std::size_t end = notation.find('"', i + 1);
      bytes += notation.substr(i + 1, end - i - 1);
      i = end + 1;
    } else if (std::isxdigit(static_cast<unsigned char>(c))) {
      bytes += static_cast<char>(std::stoi(std::string(notation.substr(i, 2)), nullptr, 16));
      i += 2;
    } else {
      ++i;
    }
  }
  return bytes;
}

inline std::string ToHex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    text += digits[b >> 4];
    text += digits[b & 15];
    text += ' ';
  }
  return text;
}

}  // namespace qivo::testing

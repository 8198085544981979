#pragma once

// Letter case of ASCII text, for names and keywords of file formats and protocols (field names,
// ODBC keywords, XML attributes): other bytes, those of a code page or of UTF-8, stay as they are,
// whatever the process's locale.

#include <string>
#include <string_view>

namespace qivo::base {

[[nodiscard]] inline std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

[[nodiscard]] inline std::string AsciiUpper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

}  // namespace qivo::base

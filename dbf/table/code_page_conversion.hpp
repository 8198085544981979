#pragma once

// The system's character-set converter behind CodePage: iconv on Linux (by name), the Windows
// conversion functions (by code-page number) on Windows. Not part of the table layer's interface.

#include <string>
#include <string_view>

namespace qivo::dbf {

// Table bytes in code page `number` (iconv's `iconvName`) to UTF-8. `lenient` turns undecodable
// bytes into U+FFFD instead of failing. False when the input cannot be converted.
bool DecodeToUtf8(int number, const char* iconvName, std::string_view bytes, std::string& utf8,
                  bool lenient);

// UTF-8 to table bytes; false on malformed input or a character the code page lacks.
bool EncodeFromUtf8(int number, const char* iconvName, std::string_view utf8, std::string& bytes);

}  // namespace qivo::dbf

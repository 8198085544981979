#pragma once

#include <string>
#include <string_view>

#include "base/odbc_headers.hpp"

namespace qivo::dbf::driver {

// ODBC text arguments: SQLCHAR strings are taken as UTF-8, SQLWCHAR strings are UTF-16.
// `length` is SQL_NTS or a count of characters (code units).
std::string FromNarrow(const SQLCHAR* text, SQLINTEGER length);
std::string FromWide(const SQLWCHAR* text, SQLINTEGER length);
// UTF-16 to UTF-8 of `units` code units; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const SQLWCHAR* text, std::size_t units);
std::u16string Utf8ToUtf16(std::string_view text);

// Copies `value` into an output buffer of `capacity` bytes (narrow) or characters (wide), always
// terminated when there is room, and stores the full length in bytes or characters. Gives false
// when the value was cut (the caller reports 01004).
bool PutNarrow(std::string_view value, SQLCHAR* buffer, SQLLEN capacity, SQLLEN* length);
bool PutWide(std::string_view value, SQLWCHAR* buffer, SQLLEN capacityChars, SQLLEN* lengthChars);

// ASCII letters in lower or upper case; other bytes as they are.
std::string LowerAscii(std::string text);
std::string UpperAscii(std::string text);

}  // namespace qivo::dbf::driver

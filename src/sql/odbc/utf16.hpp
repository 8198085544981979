#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/odbc_headers.hpp"

namespace qivo::odbc {

// UTF-16 units, as the wide-character ODBC calls take and give them.
using WideText = std::vector<SQLWCHAR>;

// UTF-16 units to UTF-8 bytes. The units end at the first zero unit; a high surrogate followed by
// a low one is one code point; any other surrogate stands alone and becomes U+FFFD.
std::string utf16toutf8(std::span<const SQLWCHAR> units);

// UTF-8 bytes to UTF-16 units, without a terminating zero. Bytes that are not valid UTF-8 (a
// stray continuation byte, a cut sequence, an overlong form, a surrogate) become U+FFFD each.
WideText utf8toutf16(std::string_view text);

// utf8toutf16 with a terminating zero unit, for the calls that take SQL_NTS texts.
WideText utf8toutf16z(std::string_view text);

}  // namespace qivo::odbc

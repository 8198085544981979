/*
 * Converts between the text of ODBC calls and the driver's own UTF-8 strings. The From functions
 * take arguments in, and the Put functions write answers out and tell whether they fitted. The
 * wide pair goes through Utf16ToUtf8 and Utf8ToUtf16, which replace malformed input with U+FFFD
 * instead of failing.
 */
#include "dbf/driver/text.hpp"

#include <cctype>
#include <cstring>

#include "base/ascii_case.hpp"
#include "dbf/table/code_page.hpp"

namespace qivo::dbf::driver {

std::string FromNarrow(const SQLCHAR* text, SQLINTEGER length) {
  if (text == nullptr) return {};
  const auto* chars = reinterpret_cast<const char*>(text);
  // SQL_NTS is itself negative, so it has to be tested before the check that turns other negative
  // lengths into empty text.
  if (length == SQL_NTS) return std::string(chars);
  if (length < 0) return {};
  return std::string(chars, static_cast<std::size_t>(length));
}

std::string FromWide(const SQLWCHAR* text, SQLINTEGER length) {
  if (text == nullptr) return {};
  std::size_t units = 0;
  if (length == SQL_NTS) {
    while (text[units] != 0) ++units;
  } else if (length > 0) {
    units = static_cast<std::size_t>(length);
  }
  return Utf16ToUtf8(text, units);
}

std::string Utf16ToUtf8(const SQLWCHAR* text, std::size_t units) {
  std::string out;
  out.reserve(units);
  for (std::size_t i = 0; i < units; ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Each half of the pair carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600. The second unit is then skipped.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t position = 0;
  while (position < text.size()) {
    char32_t c = 0;
    if (!NextCodePoint(text, position, c)) {
      c = 0xFFFD;
      // Steps past the bad byte, so malformed input cannot stall the loop.
      ++position;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

bool PutNarrow(std::string_view value, SQLCHAR* buffer, SQLLEN capacity, SQLLEN* length) {
  if (length != nullptr) *length = static_cast<SQLLEN>(value.size());
  if (buffer == nullptr) return true;
  // No room even for the terminator: nothing is written, and only an empty value counts as whole.
  if (capacity <= 0) return value.empty();
  // One byte is kept for the terminator: capacity 4 holds 3 bytes of text.
  std::size_t copied = std::min<std::size_t>(value.size(), static_cast<std::size_t>(capacity - 1));
  // Never leave half a UTF-8 sequence at the cut.
  if (copied < value.size()) {
    while (copied > 0 && (static_cast<unsigned char>(value[copied]) & 0xC0) == 0x80) --copied;
  }
  std::memcpy(buffer, value.data(), copied);
  buffer[copied] = 0;
  return copied == value.size();
}

bool PutWide(std::string_view value, SQLWCHAR* buffer, SQLLEN capacityChars, SQLLEN* lengthChars) {
  const std::u16string wide = Utf8ToUtf16(value);
  if (lengthChars != nullptr) *lengthChars = static_cast<SQLLEN>(wide.size());
  if (buffer == nullptr) return true;
  if (capacityChars <= 0) return wide.empty();
  std::size_t copied =
      std::min<std::size_t>(wide.size(), static_cast<std::size_t>(capacityChars - 1));
  // A cut right after a high surrogate would leave half a character, so that unit is dropped too.
  if (copied < wide.size() && copied > 0 && wide[copied - 1] >= 0xD800 &&
      wide[copied - 1] <= 0xDBFF) {
    --copied;  // keep surrogate pairs whole
  }
  for (std::size_t i = 0; i < copied; ++i) buffer[i] = static_cast<SQLWCHAR>(wide[i]);
  buffer[copied] = 0;
  return copied == wide.size();
}

std::string LowerAscii(std::string text) { return base::AsciiLower(text); }

std::string UpperAscii(std::string text) { return base::AsciiUpper(text); }

}  // namespace qivo::dbf::driver

/*
 * Converts between UTF-8 and the UTF-16 units of the wide ODBC calls, one code point at a time.
 * Malformed input never fails a conversion: it is replaced by U+FFFD and decoding goes on.
 */
#include "sql/odbc/utf16.hpp"

#include <cstdint>

namespace qivo::odbc {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void appendUtf16(WideText& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<SQLWCHAR>(cp));
  } else {
    // U+1F600 leaves 0xF600, which splits into 0x3D and 0x200 and gives the pair D83D DE00.
    cp -= 0x10000;
    out.push_back(static_cast<SQLWCHAR>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<SQLWCHAR>(0xDC00 + (cp & 0x3FF)));
  }
}

bool isHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Decodes one code point at `text[i]`, advancing `i`; invalid input gives U+FFFD for one byte.
char32_t decodeUtf8(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(text[at]); };
  const std::uint8_t lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  int length = 0;
  char32_t cp = 0;
  char32_t smallest = 0;
  // C0 and C1 could only start overlong forms, and leads from F5 on would exceed U+10FFFF, so both
  // fall through to the replacement, as does a stray continuation byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, smallest = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  // Checked before any further byte is read. E2 82 at the end of the text yields two replacements,
  // one for each byte.
  if (i + length > text.size()) {
    ++i;
    return kReplacement;
  }
  for (int k = 1; k < length; ++k) {
    const std::uint8_t next = byte(i + k);
    if ((next & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  // `smallest` catches overlong forms: E0 80 80 decodes to 0, below 0x800. Only the lead is
  // consumed, so the two remaining bytes are then replaced one by one.
  if (cp < smallest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += length;
  return cp;
}

}  // namespace

std::string utf16toutf8(std::span<const SQLWCHAR> units) {
  std::size_t n = 0;
  while (n < units.size() && units[n] != 0) ++n;
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t unit = units[i];
    // The bound is n, not the span's size, so a pair cannot reach past the first zero unit.
    if (isHighSurrogate(unit) && i + 1 < n && isLowSurrogate(units[i + 1])) {
      appendUtf8(out, (((unit - 0xD800) << 10) | (units[i + 1] - 0xDC00)) + 0x10000);
      ++i;
    } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
      appendUtf8(out, kReplacement);
    } else {
      appendUtf8(out, unit);
    }
  }
  return out;
}

WideText utf8toutf16(std::string_view text) {
  WideText out;
  // UTF-8 never takes fewer bytes than UTF-16 takes units, so this is enough, with one place spare
  // for the zero of utf8toutf16z.
  out.reserve(text.size() + 1);
  // No increment here: decodeUtf8 advances `i` by at least one byte, which ends the loop.
  for (std::size_t i = 0; i < text.size();) appendUtf16(out, decodeUtf8(text, i));
  return out;
}

WideText utf8toutf16z(std::string_view text) {
  WideText out = utf8toutf16(text);
  out.push_back(0);
  return out;
}

}  // namespace qivo::odbc

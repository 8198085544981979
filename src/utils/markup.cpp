/*
 * Escapes text for XML and HTML, walking it one code point at a time with DecodeUtf8. Input counts
 * as plain text, so an '&' that already starts a reference is escaped again.
 */
#include "utils/markup.hpp"

#include "utils/utf8.hpp"

namespace qivo::utils {
namespace {

bool IsXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

void AppendEscapedMarkup(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t length = DecodeUtf8(text, i, c);
    if (length == 0 || !IsXmlChar(c)) {
      out += "\xEF\xBF\xBD";
      // A broken sequence advances one byte, so decoding can pick up at the next valid lead: E2 82
      // 41 gives two U+FFFD and then "A".
      i += length == 0 ? 1 : length;
      continue;
    }
    switch (c) {
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\t':
        // Written as a reference because XML parsers turn a raw tab or line break in an attribute
        // value into a space.
        out += "&#x9;";
        break;
      case '\n':
        out += "&#xA;";
        break;
      case '\r':
        out += "&#xD;";
        break;
      default:
        out.append(text.substr(i, length));
    }
    i += length;
  }
}

std::string EscapeMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendEscapedMarkup(out, text);
  return out;
}

}  // namespace qivo::utils

/*
 * Decodes one UTF-8 sequence strictly, reporting failure as length 0 so that the caller decides
 * how far to skip.
 */
#include "utils/utf8.hpp"

namespace qivo::utils {

std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& codepoint) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  // `i` must be below text.size(), since the lead byte is read without a check.
  const unsigned char lead = byte(i);
  size_t length = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    codepoint = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, codepoint = lead & 0x1Fu, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, codepoint = lead & 0x0Fu, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, codepoint = lead & 0x07u, minimum = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0u) != 0x80u) return 0;
    codepoint = (codepoint << 6) | (byte(i + k) & 0x3Fu);
  }
  // An overlong form shows only now: E0 80 AF yields 0x2F, below the minimum of 0x800 for three
  // bytes.
  if (codepoint < minimum || codepoint > 0x10FFFF || (codepoint >= 0xD800 && codepoint <= 0xDFFF)) {
    return 0;
  }
  return length;
}

}  // namespace qivo::utils

#include "utils/lower_case.hpp"

namespace qivo::utils {

std::string LowerCaseLatin(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c >= 'A' && c <= 'Z') {
      out[i] = static_cast<char>(c - 'A' + 'a');
      continue;
    }
    // U+00C0 to U+00DE are 0xC3 0x80..0x9E; the lower-case letter is 0x20 further on, except
    // for the multiplication sign U+00D7, which has none.
    if (c == 0xC3 && i + 1 < out.size()) {
      const auto next = static_cast<unsigned char>(out[i + 1]);
      if (next >= 0x80 && next <= 0x9E && next != 0x97) out[i + 1] = static_cast<char>(next + 0x20);
      ++i;
    }
  }
  return out;
}

}  // namespace qivo::utils

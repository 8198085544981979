#pragma once

#include <cstddef>
#include <string_view>

namespace qivo::utils {

// Length of the UTF-8 sequence at text[i] and its code point; 0 when the bytes there are not a
// valid sequence (overlong forms, surrogates and values past U+10FFFF included).
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& codepoint);

}  // namespace qivo::utils

#pragma once

#include <string>
#include <string_view>

namespace qivo::utils {

// Lower-cases the ASCII letters and the upper-case letters of Latin-1 (Ñ, Á, Ü ...) of a UTF-8
// text; every other byte is kept. Names made from a company's RFC go through it, so "Ñ..." and
// "ñ..." give one name, as "A..." and "a..." do.
std::string LowerCaseLatin(std::string_view text);

}  // namespace qivo::utils

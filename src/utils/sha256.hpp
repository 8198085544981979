#pragma once

#include <string>
#include <string_view>

namespace qivo::utils {

// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal digits: what tells one document
// from another under the same event id.
[[nodiscard]] std::string Sha256Hex(std::string_view bytes);

}  // namespace qivo::utils

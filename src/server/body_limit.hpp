#pragma once

#include <cstddef>
#include <string_view>

#include "utils/error.hpp"

namespace qivo::server {

// The environment variable that sets the largest request body the server reads, in bytes. A
// larger body is answered 413 without being read, so no client can make the agent hold it.
inline constexpr const char* kMaxBodyVariable = "QIVOSYNC_HTTP_MAX_BODY";
// A few megabytes above the largest event the desktop software posts.
inline constexpr std::size_t kDefaultMaxBody = 8 * 1024 * 1024;

// A whole positive number of bytes, digits only; an error names the setting and its value.
[[nodiscard]] utils::Result<std::size_t> ParseMaxBody(std::string_view setting);

// The limit of this process, read from the environment once; a setting that does not read is
// logged and the default is used, so a typo never keeps the agent from starting.
std::size_t MaxBodyFromEnvironment();

}  // namespace qivo::server

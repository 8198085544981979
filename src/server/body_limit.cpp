/*
 * Parses the body limit strictly and caches it: the first caller reads the environment, later ones
 * get the stored number.
 */
#include "server/body_limit.hpp"

#include <charconv>
#include <cstdlib>
#include <string>

#include "utils/log.hpp"

namespace qivo::server {

utils::Result<std::size_t> ParseMaxBody(std::string_view setting) {
  std::size_t bytes = 0;
  const auto [end, ec] = std::from_chars(setting.data(), setting.data() + setting.size(), bytes);
  // from_chars stops at a non-digit without an error: "8M" yields 8, and only the end check
  // refuses it.
  if (setting.empty() || ec != std::errc() || end != setting.data() + setting.size() ||
      bytes == 0) {
    return utils::Error(std::string(kMaxBodyVariable) + ": \"" + std::string(setting) +
                        "\" no es un numero de bytes mayor que cero; se usa " +
                        std::to_string(kDefaultMaxBody));
  }
  return bytes;
}

std::size_t MaxBodyFromEnvironment() {
  // Initialization of a local static is thread-safe, so concurrent first calls log a bad value
  // once.
  static const std::size_t limit = [] {
    const char* setting = std::getenv(kMaxBodyVariable);
    if (setting == nullptr) return kDefaultMaxBody;
    auto parsed = ParseMaxBody(setting);
    if (!parsed) {
      utils::CtlError(parsed.error(), "qivo::server.MaxBodyFromEnvironment");
      return kDefaultMaxBody;
    }
    return *parsed;
  }();
  return limit;
}

}  // namespace qivo::server

/*
 * Reads a duration in seconds from the environment, with a fallback whenever the value is missing
 * or unfit.
 */
#include "utils/settings.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "utils/log.hpp"

namespace qivo::utils {

std::chrono::seconds SecondsSetting(const char* variable, std::chrono::seconds fallback,
                                    const char* modulo) {
  const char* setting = std::getenv(variable);
  if (setting == nullptr || setting[0] == '\0') return fallback;
  long long seconds = 0;
  const char* end = setting + std::strlen(setting);
  const auto [stop, problem] = std::from_chars(setting, end, seconds);
  // from_chars takes no leading blank or '+', and `stop != end` catches a tail as in "90s"; a
  // number too big for long long sets `problem`. The largest value accepted is 86400.
  if (problem != std::errc() || stop != end || seconds <= 0 || seconds > 24LL * 3600) {
    CtlError(Error(fmt::format("{}={} no es un numero de segundos valido; se usan {}", variable,
                               setting, fallback.count())),
             modulo);
    return fallback;
  }
  return std::chrono::seconds(seconds);
}

}  // namespace qivo::utils

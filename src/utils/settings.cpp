#include "utils/settings.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "utils/log.hpp"

namespace qivo::utils {
namespace {

// The whole number `variable` holds when it is set and reads as one from `lowest` to `highest`;
// none when it is unset or empty, and also (after logging the value under `modulo`, with what is
// used instead) when it does not read.
std::optional<long long> wholeNumberSetting(const char* variable, long long lowest,
                                            long long highest, long long fallback,
                                            std::string_view what, const char* modulo) {
  const char* setting = std::getenv(variable);
  if (setting == nullptr || setting[0] == '\0') return std::nullopt;
  long long number = 0;
  const char* end = setting + std::strlen(setting);
  const auto [stop, problem] = std::from_chars(setting, end, number);
  if (problem != std::errc() || stop != end || number < lowest || number > highest) {
    CtlError(
        Error(fmt::format("{}={} no es {} valido; se usan {}", variable, setting, what, fallback)),
        modulo);
    return std::nullopt;
  }
  return number;
}

}  // namespace

std::chrono::seconds SecondsSetting(const char* variable, std::chrono::seconds fallback,
                                    const char* modulo) {
  const auto seconds = wholeNumberSetting(variable, 1, 24LL * 3600, fallback.count(),
                                          "un numero de segundos", modulo);
  return seconds ? std::chrono::seconds(*seconds) : fallback;
}

int CountSetting(const char* variable, int fallback, int lowest, int highest, const char* modulo) {
  const auto count = wholeNumberSetting(variable, lowest, highest, fallback, "un numero", modulo);
  return count ? static_cast<int>(*count) : fallback;
}

}  // namespace qivo::utils

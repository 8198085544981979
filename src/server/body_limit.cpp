/*
 * Turns the byte limits of the environment into numbers and counts body bytes against a shared
 * limit. Both environment getters go through one strict parser, which reports a bad setting as an
 * error; the caller logs it and falls back to the default.
 */
#include "server/body_limit.hpp"

#include <charconv>
#include <cstdlib>
#include <string>

#include "utils/log.hpp"

namespace qivo::server {
namespace {

std::size_t FromEnvironment(const char* variable, std::size_t fallback) {
  const char* setting = std::getenv(variable);
  if (setting == nullptr) return fallback;
  auto parsed = ParseByteCount(variable, setting, fallback);
  if (!parsed) {
    utils::CtlError(parsed.error(), "qivo::server.FromEnvironment");
    return fallback;
  }
  return *parsed;
}

}  // namespace

utils::Result<std::size_t> ParseByteCount(const char* variable, std::string_view setting,
                                          std::size_t fallback) {
  std::size_t bytes = 0;
  const auto [end, ec] = std::from_chars(setting.data(), setting.data() + setting.size(), bytes);
  // from_chars stops at the first character that is no digit, so "8M" yields 8 with `end` at the
  // M; comparing `end` refuses it.
  if (setting.empty() || ec != std::errc() || end != setting.data() + setting.size() ||
      bytes == 0) {
    return utils::Error(std::string(variable) + ": \"" + std::string(setting) +
                        "\" no es un numero de bytes mayor que cero; se usa " +
                        std::to_string(fallback));
  }
  return bytes;
}

utils::Result<std::size_t> ParseMaxBody(std::string_view setting) {
  return ParseByteCount(kMaxBodyVariable, setting, kDefaultMaxBody);
}

// Testing `bytes > limit_` first keeps `limit_ - bytes` from wrapping. With a limit of 100 and 70
// held, 40 is refused, since 70 > 60. A failed exchange reloads `held`, so the check runs again on
// the fresh count.
bool BodyBudget::Take(std::size_t bytes) {
  std::size_t held = held_.load();
  do {
    if (bytes > limit_ || held > limit_ - bytes) return false;
  } while (!held_.compare_exchange_weak(held, held + bytes));
  return true;
}

std::size_t MaxBodyFromEnvironment() {
  static const std::size_t limit = FromEnvironment(kMaxBodyVariable, kDefaultMaxBody);
  return limit;
}

std::size_t MaxBufferedFromEnvironment() {
  static const std::size_t limit = FromEnvironment(kMaxBufferedVariable, kDefaultMaxBuffered);
  return limit;
}

}  // namespace qivo::server

/*
 * Converts between system-clock moments and local calendar fields by way of time_t, so fractions
 * of a second are lost.
 */
#include <ctime>

#include "platform/local_calendar.hpp"
#include "platform/local_time.hpp"

namespace qivo::platform {

LocalTime ToLocal(SystemTime when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  // tm_zone points into storage the C library owns; the string parameter takes a copy.
  return FromBrokenDown(tm, static_cast<int>(tm.tm_gmtoff),
                        tm.tm_zone != nullptr ? tm.tm_zone : "");
}

SystemTime FromLocal(int year, int month, int day, int hour, int minute, int second) {
  return std::chrono::system_clock::from_time_t(
      MakeLocalTime(year, month, day, hour, minute, second));
}

}  // namespace qivo::platform

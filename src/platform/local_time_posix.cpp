#include <ctime>

#include "platform/local_time.hpp"
#include "platform/posix_support.hpp"

namespace qivo::platform {

LocalTime ToLocal(SystemTime when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  LocalTime out;
  out.year = tm.tm_year + 1900;
  out.month = tm.tm_mon + 1;
  out.day = tm.tm_mday;
  out.hour = tm.tm_hour;
  out.minute = tm.tm_min;
  out.second = tm.tm_sec;
  out.utcOffsetSeconds = static_cast<int>(tm.tm_gmtoff);
  out.zoneAbbreviation = tm.tm_zone != nullptr ? tm.tm_zone : "";
  return out;
}

SystemTime FromLocal(int year, int month, int day, int hour, int minute, int second) {
  return std::chrono::system_clock::from_time_t(
      posix::MakeLocalTime(year, month, day, hour, minute, second));
}

}  // namespace qivo::platform

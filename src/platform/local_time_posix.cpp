#include <ctime>

#include "platform/local_time.hpp"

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
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;  // let the zone rules decide
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

}  // namespace qivo::platform

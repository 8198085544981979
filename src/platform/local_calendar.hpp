#pragma once

// The C library's local-time conversion, shared by the implementations of this folder; not part
// of any interface.

#include <ctime>
#include <string>
#include <utility>

#include "platform/local_time.hpp"

namespace qivo::platform {

// The moment of a local calendar time, as the system's zone rules resolve it (mktime with the
// daylight-saving flag left to the rules).
inline std::time_t MakeLocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// The calendar fields of a broken-down local time, with the zone it is shown in.
inline LocalTime FromBrokenDown(const std::tm& tm, int utcOffsetSeconds, std::string zone) {
  LocalTime out;
  out.year = tm.tm_year + 1900;
  out.month = tm.tm_mon + 1;
  out.day = tm.tm_mday;
  out.hour = tm.tm_hour;
  out.minute = tm.tm_min;
  out.second = tm.tm_sec;
  out.utcOffsetSeconds = utcOffsetSeconds;
  out.zoneAbbreviation = std::move(zone);
  return out;
}

}  // namespace qivo::platform

#pragma once

#include <chrono>
#include <string>

namespace qivo::platform {

// A point in time broken down in the local time zone, with the zone it was shown in.
struct LocalTime {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int utcOffsetSeconds = 0;      // east of UTC is positive
  std::string zoneAbbreviation;  // "CST", "UTC", ...
};

using SystemTime = std::chrono::system_clock::time_point;

// Breaks `when` down in the process's local time zone (TZ / the system's zone).
LocalTime ToLocal(SystemTime when);

// The local time of the given calendar fields (normalised like mktime: day 32 is next month),
// with daylight saving resolved by the system. Used for "next local midnight".
SystemTime FromLocal(int year, int month, int day, int hour, int minute, int second);

}  // namespace qivo::platform

#include <ctime>

#include "platform/local_calendar.hpp"
#include "platform/local_time.hpp"

namespace qivo::platform {

LocalTime ToLocal(SystemTime when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_s(&tm, &seconds);
  // The C runtime keeps no offset in the broken-down time: read the same fields as UTC and the
  // difference is the zone's offset at that moment.
  std::tm copy = tm;
  const auto offset = static_cast<int>(_mkgmtime(&copy) - seconds);
  return FromBrokenDown(tm, offset, _tzname[tm.tm_isdst > 0 ? 1 : 0]);
}

SystemTime FromLocal(int year, int month, int day, int hour, int minute, int second) {
  return std::chrono::system_clock::from_time_t(
      MakeLocalTime(year, month, day, hour, minute, second));
}

}  // namespace qivo::platform

#include <ctime>

#include "platform/local_offset.hpp"

namespace qivo::platform {

int LocalUtcOffset(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;  // let the zone rules decide
  const std::time_t at = std::mktime(&tm);
  std::tm local{};
  if (localtime_r(&at, &local) == nullptr) return 0;
  return static_cast<int>(local.tm_gmtoff);
}

}  // namespace qivo::platform

/*
 * Converts the calendar fields to a moment and back, so that tm_gmtoff gives the offset in force
 * at that moment.
 */
#include <ctime>

#include "platform/local_calendar.hpp"
#include "platform/local_offset.hpp"

namespace qivo::platform {

int LocalUtcOffset(int year, int month, int day, int hour, int minute, int second) {
  const std::time_t at = MakeLocalTime(year, month, day, hour, minute, second);
  std::tm local{};
  if (localtime_r(&at, &local) == nullptr) return 0;
  return static_cast<int>(local.tm_gmtoff);
}

}  // namespace qivo::platform

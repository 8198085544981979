#include <ctime>

#include "platform/local_calendar.hpp"
#include "platform/local_offset.hpp"

namespace qivo::platform {

int LocalUtcOffset(int year, int month, int day, int hour, int minute, int second) {
  // The C runtime converts only from 1970 to 3000, and applies the zone's current rules to
  // every year anyway: a date outside that range takes the offset of the same day in a year
  // inside it (1972 and 2996 are leap years, so 29 February has its twin).
  const int convertibleYear = year < 1971 ? 1972 : year > 2999 ? 2996 : year;
  const std::time_t at = MakeLocalTime(convertibleYear, month, day, hour, minute, second);
  std::tm local{};
  if (at == static_cast<std::time_t>(-1) || localtime_s(&local, &at) != 0) return 0;
  return static_cast<int>(_mkgmtime(&local) - at);
}

}  // namespace qivo::platform

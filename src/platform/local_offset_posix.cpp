#include <ctime>

#include "platform/local_offset.hpp"
#include "platform/posix_support.hpp"

namespace qivo::platform {

int LocalUtcOffset(int year, int month, int day, int hour, int minute, int second) {
  const std::time_t at = posix::MakeLocalTime(year, month, day, hour, minute, second);
  std::tm local{};
  if (localtime_r(&at, &local) == nullptr) return 0;
  return static_cast<int>(local.tm_gmtoff);
}

}  // namespace qivo::platform

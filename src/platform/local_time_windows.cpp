#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "platform/local_calendar.hpp"
#include "platform/local_time.hpp"

namespace qivo::platform {
namespace {

std::string_view LeadingLetters(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && std::isalpha(static_cast<unsigned char>(text[n]))) ++n;
  return text.substr(0, n);
}

// The zone's short name. With TZ set ("CST6CDT") its names are read here rather than from the C
// runtime, which in some versions keeps only two letters of them. Without TZ the runtime gives
// the system zone's long name ("Central Standard Time"), which has no standard short form: the
// offset stands for it then ("-0600"), as RFC 822 allows.
std::string ZoneAbbreviation(bool daylight, int utcOffsetSeconds) {
  if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
    std::string_view rest(tz);
    const std::string_view standard = LeadingLetters(rest);
    rest.remove_prefix(standard.size());
    const std::size_t offsetEnd = rest.find_first_not_of("+-0123456789:");
    const std::string_view summer = offsetEnd == std::string_view::npos
                                        ? std::string_view()
                                        : LeadingLetters(rest.substr(offsetEnd));
    return std::string(daylight && !summer.empty() ? summer : standard);
  }
  const std::string name = _tzname[daylight ? 1 : 0];
  if (!name.empty() && name.find(' ') == std::string::npos) return name;
  const int minutes = std::abs(utcOffsetSeconds) / 60;
  char text[8];
  std::snprintf(text, sizeof text, "%c%02d%02d", utcOffsetSeconds < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return text;
}

}  // namespace

LocalTime ToLocal(SystemTime when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_s(&tm, &seconds);
  // The C runtime keeps no offset in the broken-down time: read the same fields as UTC and the
  // difference is the zone's offset at that moment.
  std::tm copy = tm;
  const auto offset = static_cast<int>(_mkgmtime(&copy) - seconds);
  return FromBrokenDown(tm, offset, ZoneAbbreviation(tm.tm_isdst > 0, offset));
}

SystemTime FromLocal(int year, int month, int day, int hour, int minute, int second) {
  return std::chrono::system_clock::from_time_t(
      MakeLocalTime(year, month, day, hour, minute, second));
}

}  // namespace qivo::platform

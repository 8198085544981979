#pragma once

// Small helpers shared by the POSIX implementations of this folder; not part of any interface.

#include <unistd.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <string>

namespace qivo::platform::posix {

// strerror's text starting in lower case, so it reads like the rest of the agent's messages
// ("no such file or directory").
inline std::string ErrnoText(int error) {
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// Closes a descriptor if it is open and marks it closed.
inline void CloseQuietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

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

}  // namespace qivo::platform::posix

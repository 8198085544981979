#pragma once

// Small helpers shared by the POSIX implementations of this folder; not part of any interface.

#include <unistd.h>

#include <cctype>
#include <cstring>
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

}  // namespace qivo::platform::posix

#pragma once

// Small helpers shared by the Windows implementations of this folder; not part of any interface.

#include <windows.h>

#include <cctype>
#include <string>
#include <string_view>

#include "base/windows_error_text.hpp"
#include "platform/wide_text.hpp"

namespace qivo::platform::windows {

using platform::Narrow;
using platform::Widen;

// The system's text for an error code, starting in lower case and without the full stop it ends
// with, so it reads like the rest of the agent's messages.
inline std::string ErrorText(DWORD code) {
  std::string text = base::WindowsErrorText(code);
  while (!text.empty() && text.back() == '.') text.pop_back();
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

inline std::string LastErrorText() { return ErrorText(GetLastError()); }

// Closes a handle if it is open and marks it closed.
inline void CloseQuietly(HANDLE& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle = nullptr;
}

}  // namespace qivo::platform::windows

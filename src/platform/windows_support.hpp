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

// Owns a handle of a kind that `Close` releases (a WinHTTP handle, one of the service manager's,
// a registry key) and releases it when it goes; null stands for none.
template <class Handle, auto Close>
class OwnedHandle {
 public:
  explicit OwnedHandle(Handle handle = nullptr) : handle_(handle) {}
  ~OwnedHandle() {
    if (handle_ != nullptr) Close(handle_);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  [[nodiscard]] Handle get() const { return handle_; }
  // Where a call that opens one stores it.
  Handle* out() { return &handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  Handle handle_;
};

// Closes a handle if it is open and marks it closed.
inline void CloseQuietly(HANDLE& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle = nullptr;
}

}  // namespace qivo::platform::windows

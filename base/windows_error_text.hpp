#pragma once

// The system's message for a Windows error code, for the Windows code of the agent and of the
// DBF data source alike. Windows only.

#include <windows.h>

#include <cctype>
#include <string>

namespace qivo::base {

// What FormatMessage says for `code`, without the line break it ends with; "error <code>" when
// there is no text for it. `module` is a library whose message table is searched before the
// system's (WinHTTP keeps its texts in its own).
inline std::string WindowsErrorText(DWORD code, HMODULE module = nullptr) {
  char* buffer = nullptr;
  const DWORD from = module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : 0;
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | from | FORMAT_MESSAGE_FROM_SYSTEM |
                         FORMAT_MESSAGE_IGNORE_INSERTS,
                     module, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text = length > 0 ? std::string(buffer, length) : "error " + std::to_string(code);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

}  // namespace qivo::base

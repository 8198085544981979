/*
 * Converts text between UTF-8 and UTF-16 with two calls to the system converter each way: the
 * first, given no buffer, returns the length needed, and the second fills a string of exactly that
 * length.
 */
#include <windows.h>

#include "platform/wide_text.hpp"

namespace qivo::platform {

std::wstring Widen(std::string_view text) {
  // The converter reports a length of zero as an error, so empty text is answered first.
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                      nullptr, nullptr);
  return text;
}

}  // namespace qivo::platform

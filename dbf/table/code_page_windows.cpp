#include <windows.h>

#include "dbf/table/code_page_conversion.hpp"

namespace qivo::dbf {
namespace {

bool ToUtf16(UINT codePage, DWORD flags, std::string_view in, std::wstring& out) {
  out.clear();
  if (in.empty()) return true;
  const int size =
      MultiByteToWideChar(codePage, flags, in.data(), static_cast<int>(in.size()), nullptr, 0);
  if (size <= 0) return false;
  out.resize(static_cast<std::size_t>(size));
  return MultiByteToWideChar(codePage, flags, in.data(), static_cast<int>(in.size()), out.data(),
                             size) == size;
}

// `exact`: fails instead of writing the code page's default character for one it lacks (and
// without the "best fit" look-alikes Windows would otherwise pick, such as 'a' for 'ā').
bool FromUtf16(UINT codePage, std::wstring_view in, std::string& out, bool exact) {
  out.clear();
  if (in.empty()) return true;
  const bool utf8 = codePage == CP_UTF8;
  const DWORD flags = utf8 || !exact ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* usedDefaultOut = utf8 || !exact ? nullptr : &usedDefault;
  const int size = WideCharToMultiByte(codePage, flags, in.data(), static_cast<int>(in.size()),
                                       nullptr, 0, nullptr, usedDefaultOut);
  if (size <= 0 || usedDefault) return false;
  out.resize(static_cast<std::size_t>(size));
  return WideCharToMultiByte(codePage, flags, in.data(), static_cast<int>(in.size()), out.data(),
                             size, nullptr, nullptr) == size;
}

}  // namespace

bool DecodeToUtf8(int number, const char* /*iconvName*/, std::string_view bytes, std::string& utf8,
                  bool lenient) {
  // Without MB_ERR_INVALID_CHARS an undecodable sequence becomes U+FFFD.
  std::wstring wide;
  return ToUtf16(static_cast<UINT>(number), lenient ? 0 : MB_ERR_INVALID_CHARS, bytes, wide) &&
         FromUtf16(CP_UTF8, wide, utf8, false);
}

bool EncodeFromUtf8(int number, const char* /*iconvName*/, std::string_view utf8,
                    std::string& bytes) {
  std::wstring wide;
  return ToUtf16(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, wide) &&
         FromUtf16(static_cast<UINT>(number), wide, bytes, true);
}

}  // namespace qivo::dbf

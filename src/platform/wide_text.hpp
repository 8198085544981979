#pragma once

#include <string>
#include <string_view>

namespace qivo::platform {

// UTF-8 to the UTF-16 of the wide Windows calls, and back. Windows only.
std::wstring Widen(std::string_view text);
std::string Narrow(std::wstring_view wide);

}  // namespace qivo::platform

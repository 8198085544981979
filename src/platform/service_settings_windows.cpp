#include <windows.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/service_settings.hpp"
#include "platform/windows_support.hpp"

namespace qivo::platform {
namespace {

constexpr std::wstring_view kSettingPrefix = L"QIVOSYNC_";

using RegistryKey = windows::OwnedHandle<HKEY, &RegCloseKey>;

bool AlreadySet(const std::wstring& name) {
  const wchar_t* value = _wgetenv(name.c_str());
  return value != nullptr && *value != L'\0';
}

}  // namespace

base::Status LoadServiceSettings(const ServiceIdentity& identity) {
  const std::wstring path =
      L"SYSTEM\\CurrentControlSet\\Services\\" + windows::Widen(identity.name) + L"\\Parameters";
  RegistryKey key;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, key.out());
  if (status == ERROR_FILE_NOT_FOUND) return {};
  if (status != ERROR_SUCCESS) {
    return base::Error("no se pudo leer la configuracion del servicio: " +
                       windows::ErrorText(static_cast<DWORD>(status)));
  }
  DWORD longestName = 0;
  DWORD longestValue = 0;
  status = RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, &longestName, &longestValue, nullptr, nullptr);
  if (status != ERROR_SUCCESS) {
    return base::Error("no se pudo leer la configuracion del servicio: " +
                       windows::ErrorText(static_cast<DWORD>(status)));
  }
  for (DWORD index = 0;; ++index) {
    std::wstring name(longestName + 1, L'\0');
    std::wstring value(longestValue / sizeof(wchar_t) + 1, L'\0');
    DWORD nameLength = static_cast<DWORD>(name.size());
    DWORD valueBytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    DWORD type = 0;
    status = RegEnumValueW(key.get(), index, name.data(), &nameLength, nullptr, &type,
                           reinterpret_cast<BYTE*>(value.data()), &valueBytes);
    if (status == ERROR_NO_MORE_ITEMS) return {};
    if (status != ERROR_SUCCESS) {
      return base::Error("no se pudo leer la configuracion del servicio: " +
                         windows::ErrorText(static_cast<DWORD>(status)));
    }
    name.resize(nameLength);
    if (type != REG_SZ || !name.starts_with(kSettingPrefix) || AlreadySet(name)) continue;
    // The stored bytes may or may not end with the terminator.
    value.resize(valueBytes / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    if (value.empty()) continue;
    // Sets the C runtime's copies (narrow and wide, which getenv reads) and the process's
    // environment, which the plugins inherit.
    if (_wputenv_s(name.c_str(), value.c_str()) != 0) {
      return base::Error("no se pudo aplicar " + windows::Narrow(name));
    }
  }
}

}  // namespace qivo::platform

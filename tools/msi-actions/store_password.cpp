// The MySQL password of the installation, stored as the service's QIVOSYNC_MYSQL_PSWD setting by
// a custom action rather than through the Registry table: Windows Installer (and Wine's) writes
// every value of the Registry table into its log as the action's data.
#include <windows.h>
// After windows.h, which they need.
#include <msi.h>
#include <msiquery.h>

#include <string>

namespace {

constexpr const wchar_t* kParametersKey =
    L"SYSTEM\\CurrentControlSet\\Services\\QIVOSYNC\\Parameters";

std::wstring Property(MSIHANDLE install, const wchar_t* name) {
  wchar_t none[1] = L"";
  DWORD length = 0;
  if (MsiGetPropertyW(install, name, none, &length) != ERROR_MORE_DATA) return {};
  std::wstring value(length + 1, L'\0');
  length = static_cast<DWORD>(value.size());
  if (MsiGetPropertyW(install, name, value.data(), &length) != ERROR_SUCCESS) return {};
  value.resize(length);
  return value;
}

}  // namespace

// Deferred, as the system: the password comes as the action's CustomActionData (the action is
// marked to keep it out of the log). An empty one is stored too; the agent takes it as unset.
extern "C" __declspec(dllexport) UINT __stdcall StoreMysqlPassword(MSIHANDLE install) {
  const std::wstring password = Property(install, L"CustomActionData");
  HKEY key = nullptr;
  LSTATUS status =
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, kParametersKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return ERROR_INSTALL_FAILURE;
  status = RegSetValueExW(key, L"QIVOSYNC_MYSQL_PSWD", 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(password.c_str()),
                          static_cast<DWORD>((password.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE;
}

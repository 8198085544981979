#include <windows.h>

// After <windows.h>, which it is written against.
#include <odbcinst.h>

#include <cwchar>

#include "dbf/setup/driver_registration.hpp"

namespace qivo::dbf::setup {
namespace {

std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

// The installer's first error of the last call, as an Error of the kind it stands for.
Error InstallerError(const std::string& context) {
  DWORD code = 0;
  wchar_t text[SQL_MAX_MESSAGE_LENGTH] = {};
  WORD length = 0;
  const SQLRETURN got = SQLInstallerErrorW(1, &code, text, SQL_MAX_MESSAGE_LENGTH, &length);
  const bool known = got == SQL_SUCCESS || got == SQL_SUCCESS_WITH_INFO;
  const ErrorKind kind =
      known && code == ODBC_ERROR_COMPONENT_NOT_FOUND ? ErrorKind::kNotFound : ErrorKind::kIo;
  std::string detail = known && length > 0 ? Utf8(text) : "error " + std::to_string(code);
  return {kind, context + ": " + detail};
}

// "Name\0Key=value\0...\0\0", the form odbccp32 takes a driver's attributes in. The files are
// named without their folder: the installer stores them with the folder it is given.
std::wstring DriverAttributes(const std::filesystem::path& library) {
  const std::wstring file = library.filename().wstring();
  std::wstring attributes = kDriverName;
  attributes += L'\0';
  for (const std::wstring& pair :
       {L"Driver=" + file, L"Setup=" + file, std::wstring(L"FileUsage=1"),
        std::wstring(L"Description=Qivo DBF: tablas libres de FoxPro y Visual FoxPro")}) {
    attributes += pair;
    attributes += L'\0';
  }
  attributes += L'\0';
  return attributes;
}

// Whether the driver is in the installer's list of drivers ("name\0name\0\0").
Result<bool> DriverListed() {
  std::wstring names(32 * 1024, L'\0');
  WORD length = 0;
  if (!SQLGetInstalledDriversW(names.data(), static_cast<WORD>(names.size()), &length)) {
    return InstallerError("SQLGetInstalledDrivers");
  }
  for (const wchar_t* name = names.c_str(); *name != L'\0'; name += wcslen(name) + 1) {
    if (_wcsicmp(name, kDriverName) == 0) return true;
  }
  return false;
}

}  // namespace

Result<> InstallDriver(const std::filesystem::path& library) {
  const std::wstring attributes = DriverAttributes(library);
  const std::wstring folder = library.parent_path().wstring();
  wchar_t pathOut[MAX_PATH] = {};
  WORD pathOutLength = 0;
  DWORD usage = 0;
  if (!SQLInstallDriverExW(attributes.c_str(), folder.c_str(), pathOut, MAX_PATH, &pathOutLength,
                           ODBC_INSTALL_COMPLETE, &usage)) {
    return InstallerError("SQLInstallDriverEx");
  }
  // An earlier install counted already: give this one back, the entry itself stays.
  if (usage > 1 && !SQLRemoveDriverW(kDriverName, FALSE, &usage)) {
    return InstallerError("SQLRemoveDriver");
  }
  return {};
}

Result<std::uint32_t> RemoveDriver() {
  // Windows reports a missing driver as an error, Wine as a success: asked first, both agree.
  auto listed = DriverListed();
  if (!listed) return listed.error();
  if (!*listed) return Error(ErrorKind::kNotFound, "not registered");
  DWORD usage = 0;
  if (!SQLRemoveDriverW(kDriverName, FALSE, &usage)) return InstallerError("SQLRemoveDriver");
  return static_cast<std::uint32_t>(usage);
}

}  // namespace qivo::dbf::setup

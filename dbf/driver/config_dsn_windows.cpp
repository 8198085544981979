// The driver's setup entry points on Windows: what the ODBC Administrator and SQLConfigDataSource
// call to add, change or remove a data source of this driver. There is no dialog: the keywords
// come in the attributes ("DSN=name\0SourceType=DBF\0SourceDB=C:\datos\0\0") and are written to
// the data source's entry as they are.
#include <windows.h>

// After <windows.h>, which it is written against.
#include <odbcinst.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

namespace {

using Keywords = std::vector<std::pair<std::wstring, std::wstring>>;

Keywords ParseAttributes(const wchar_t* attributes) {
  Keywords keywords;
  if (attributes == nullptr) return keywords;
  for (const wchar_t* pair = attributes; *pair != L'\0'; pair += wcslen(pair) + 1) {
    const std::wstring text = pair;
    const auto equals = text.find(L'=');
    if (equals == std::wstring::npos) continue;
    keywords.emplace_back(text.substr(0, equals), text.substr(equals + 1));
  }
  return keywords;
}

BOOL Refuse(DWORD code, const wchar_t* message) {
  SQLPostInstallerErrorW(code, message);
  return FALSE;
}

}  // namespace

extern "C" __declspec(dllexport) BOOL INSTAPI
    ConfigDSNW(HWND, WORD request, LPCWSTR driver, LPCWSTR attributes) {
  Keywords keywords = ParseAttributes(attributes);
  std::wstring name;
  for (const auto& [key, value] : keywords) {
    if (_wcsicmp(key.c_str(), L"DSN") == 0) name = value;
  }
  if (name.empty() || !SQLValidDSNW(name.c_str())) {
    return Refuse(ODBC_ERROR_INVALID_KEYWORD_VALUE, L"DSN= names no valid data source");
  }
  switch (request) {
    case ODBC_ADD_DSN:
      if (!SQLWriteDSNToIniW(name.c_str(), driver)) return FALSE;
      break;
    case ODBC_CONFIG_DSN:
      break;
    case ODBC_REMOVE_DSN:
      return SQLRemoveDSNFromIniW(name.c_str());
    default:
      return Refuse(ODBC_ERROR_INVALID_REQUEST_TYPE, L"Unknown request");
  }
  for (const auto& [key, value] : keywords) {
    if (_wcsicmp(key.c_str(), L"DSN") == 0) continue;
    if (!SQLWritePrivateProfileStringW(name.c_str(), key.c_str(), value.c_str(), L"ODBC.INI")) {
      return FALSE;
    }
  }
  return TRUE;
}

// The narrow form, for installers that call it: the text in the system's ANSI code page.
extern "C" __declspec(dllexport) BOOL INSTAPI
    ConfigDSN(HWND window, WORD request, LPCSTR driver, LPCSTR attributes) {
  const auto widen = [](const char* text, std::size_t length) {
    std::wstring wide(length, L'\0');
    const int got = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), wide.data(),
                                        static_cast<int>(length));
    wide.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return wide;
  };
  // The attributes up to and with their closing empty string.
  const char* end = attributes;
  while (end != nullptr && *end != '\0') end += strlen(end) + 1;
  const std::size_t length = end == nullptr ? 0 : static_cast<std::size_t>(end - attributes) + 1;
  const std::wstring wideDriver = driver == nullptr ? L"" : widen(driver, strlen(driver) + 1);
  const std::wstring wideAttributes = attributes == nullptr ? L"" : widen(attributes, length);
  return ConfigDSNW(window, request, driver == nullptr ? nullptr : wideDriver.c_str(),
                    attributes == nullptr ? nullptr : wideAttributes.c_str());
}

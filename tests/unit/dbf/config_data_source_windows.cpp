// Adds or removes a data source of the DBF driver through the installer, as the ODBC
// Administrator does: SQLConfigDataSource calls the ConfigDSN of the driver's setup library.
//
// usage: dbf_config_data_source add|remove "DSN=name;Key=value;..."
// Exit status 0 when the installer reports success, 1 with its message otherwise.
#include <windows.h>

// After <windows.h>, which it is written against.
#include <odbcinst.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const std::wstring verb = argv[1];
  const WORD request = verb == L"add" ? ODBC_ADD_DSN : verb == L"remove" ? ODBC_REMOVE_DSN : 0;
  if (request == 0) return 2;
  std::wstring attributes = argv[2];
  for (auto& ch : attributes) {
    if (ch == L';') ch = L'\0';
  }
  attributes += L'\0';
  if (SQLConfigDataSourceW(nullptr, request, L"Microsoft Visual FoxPro Driver",
                           attributes.c_str())) {
    return 0;
  }
  DWORD code = 0;
  wchar_t message[SQL_MAX_MESSAGE_LENGTH] = {};
  WORD length = 0;
  SQLInstallerErrorW(1, &code, message, SQL_MAX_MESSAGE_LENGTH, &length);
  std::fwprintf(stderr, L"SQLConfigDataSource: %lu %ls\n", static_cast<unsigned long>(code),
                message);
  return 1;
}

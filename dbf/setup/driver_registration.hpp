#pragma once

// The driver's entry in Windows' list of ODBC drivers (HKLM\Software\ODBC\ODBCINST.INI), kept
// through odbccp32 as every driver installer does. Windows only.

#include <cstdint>
#include <filesystem>
#include <string>

#include "dbf/table/error.hpp"

namespace qivo::dbf::setup {

// The name applications give in DRIVER={...}: the one the agent's connection text uses.
inline constexpr const wchar_t* kDriverName = L"Microsoft Visual FoxPro Driver";

// Registers `library` (a full path) as the driver, also as its setup library. Running it again
// replaces the entry and keeps its usage count at one, so repeated installs need one uninstall.
Result<> InstallDriver(const std::filesystem::path& library);

// Withdraws one registration; gives the usage count left (0: the entry is gone). Of kind
// kNotFound when the driver is not registered.
Result<std::uint32_t> RemoveDriver();

}  // namespace qivo::dbf::setup

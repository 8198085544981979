#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qivo::testing {

// Driver names of the odbcinst.ini that the ODBC tests write for themselves.
inline constexpr const char* kSqliteDriver = "Qivo SQLite3";
inline constexpr const char* kMariaDbDriver = "Qivo MariaDB";
// The recording driver of the tests, under its own name and under the Visual FoxPro driver's.
inline constexpr const char* kRecorderDriver = "Qivo Recorder";

// Registers the ODBC drivers of the tests with this process's driver manager: an odbcinst.ini
// in a private temporary folder, found through ODBCSYSINI (and an empty odbc.ini through
// ODBCINI), so that nothing under /etc is read or written. Runs once, before any ODBC call.
void RegisterTestOdbcDrivers();

// One line per call that the recording driver logged for connections whose SourceDB is
// `folder`.
std::vector<std::string> RecordedCalls(const std::filesystem::path& folder);

}  // namespace qivo::testing

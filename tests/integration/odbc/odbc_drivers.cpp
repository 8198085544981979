/*
 * Points unixODBC at a driver list written for the tests, so they do not depend on the machine's
 * own ODBC settings, and reads back the calls logged in a folder.
 */
#include "odbc_drivers.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "support/temp_folder.hpp"

namespace qivo::testing {

void RegisterTestOdbcDrivers() {
  // The static initializer runs once per process, however many suites call this. It also keeps the
  // folder until the program ends, as the variables set below name paths inside it.
  static const std::unique_ptr<TempFolder> folder = [] {
    auto made = std::make_unique<TempFolder>();
    std::ostringstream ini;
    ini << "[" << kSqliteDriver << "]\nDriver=" << QIVO_SQLITE_ODBC << "\n\n"
        << "[" << kMariaDbDriver << "]\nDriver=" << QIVO_MARIADB_ODBC << "\n\n"
        << "[" << kRecorderDriver << "]\nDriver=" << QIVO_RECORDING_ODBC << "\n\n"
        << "[Microsoft Visual FoxPro Driver]\nDriver=" << QIVO_RECORDING_ODBC << "\n";
    WriteFile(made->path() / "odbcinst.ini", ini.str());
    WriteFile(made->path() / "odbc.ini", "");
    ::setenv("ODBCSYSINI", made->path().c_str(), 1);
    ::setenv("ODBCINI", (made->path() / "odbc.ini").c_str(), 1);
    return made;
  }();
}

std::vector<std::string> RecordedCalls(const std::filesystem::path& folder) {
  // If the log does not exist, the stream fails to open and the result is an empty list.
  std::ifstream in(folder / "calls.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace qivo::testing

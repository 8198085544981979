#include "support/dbf_driver.hpp"

#include <cstdlib>

#include "support/temp_folder.hpp"

namespace qivo::testing {

void RegisterDbfDriverForThisProcess(const std::string& driverLibrary) {
  static TempFolder folder;  // lives as long as the process, as the driver manager reads it
  WriteFile(folder.path() / "odbcinst.ini",
            "[Microsoft Visual FoxPro Driver]\nDriver=" + driverLibrary + "\n");
  WriteFile(folder.path() / "odbc.ini", "");
  ::setenv("ODBCSYSINI", folder.path().c_str(), 1);
  ::setenv("ODBCINI", (folder.path() / "odbc.ini").c_str(), 1);
}

}  // namespace qivo::testing

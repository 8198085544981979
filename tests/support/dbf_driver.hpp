#pragma once

#include <string>

namespace qivo::testing {

// Registers the project's DBF driver under the FoxPro driver's name for this process only: an
// odbcinst.ini in a private folder that ODBCSYSINI names (nothing under /etc is touched). Call it
// before the process's first ODBC call, since the driver manager reads the file once.
void RegisterDbfDriverForThisProcess(const std::string& driverLibrary);

}  // namespace qivo::testing

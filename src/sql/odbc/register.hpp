#pragma once

// Without the ODBC headers (and so without <windows.h> and its macros on Windows), for the
// program's start-up.
#include "utils/error.hpp"

namespace qivo::odbc {

// Sets up the driver and registers it under "odbc" with the SQL layer. Runs once per process;
// later calls answer the first call's outcome. The program calls it at start-up and stops when
// it fails; OpenODBC calls it too, so that a pool can always be opened.
[[nodiscard]] utils::Status Register();

}  // namespace qivo::odbc

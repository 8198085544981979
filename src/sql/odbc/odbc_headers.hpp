#pragma once

// The ODBC headers in the order Windows needs them, with the ODBC 3.8 names mingw-w64's copy
// lacks: the same header the DBF driver is built with (a header only; nothing of dbf/ is linked).
#include "dbf/driver/odbc_headers.hpp"

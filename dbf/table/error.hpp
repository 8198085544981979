#pragma once

#include "base/error.hpp"

// The table files, the SQL layer and the ODBC driver use the one error type of the project: the
// table-file kinds give the driver its SQLSTATEs and the FoxPro error numbers.
namespace qivo::dbf {

using base::Error;
using base::ErrorKind;
using base::Result;
using base::Status;

}  // namespace qivo::dbf

#pragma once

#include <memory>
#include <string>

#include "sql/pool.hpp"
#include "utils/error.hpp"

namespace qivo::odbc {

// The connection text for a folder of FoxPro DBF tables through the Visual FoxPro ODBC driver.
[[nodiscard]] std::string DbfConnectionText(const std::string& dirLocation);

// Opens a pool on the folder of DBF tables `dirLocation`: checks one connection, runs
// "SET REPROCESS TO 30" on it (later connections of the pool do not get it), then allows 50 open
// and 50 idle connections. Every failure is reported with CtlError and returned, with nothing
// left open. A folder whose name holds a semicolon is refused: it would change the keywords of
// the connection text.
[[nodiscard]] utils::Result<std::shared_ptr<sql::Pool>> OpenODBC(const std::string& dirLocation);

}  // namespace qivo::odbc

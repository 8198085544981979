#pragma once

#include <map>
#include <string>
#include <string_view>

#include "dbf/sql/executor.hpp"
#include "dbf/table/error.hpp"

namespace qivo::dbf::driver {

// "Driver={…}; SourceType=DBF; SourceDB=…; …" as keyword (upper case) to value. Values may be
// wrapped in braces to hold semicolons; blanks around keywords and values are dropped, so a
// folder with blanks inside its name comes through whole.
std::map<std::string, std::string> ParseConnectionString(std::string_view text);

// The session the keywords of the Visual FoxPro driver describe: SourceType=DBF, SourceDB (an
// existing folder), Exclusive=No, Collate=Machine, NULL, DELETED, BACKGROUNDFETCH. Settings this
// driver cannot honour are refused with a message that names them.
Result<sql::Session> SessionFrom(const std::map<std::string, std::string>& keywords);

}  // namespace qivo::dbf::driver

#pragma once

#include <string_view>

#include "dbf/sql/statement.hpp"
#include "dbf/table/error.hpp"

namespace qivo::dbf::sql {

// Parses one statement. What is not understood is a syntax error pointing at the place; what is
// understood but not offered (ORDER BY, OR, joins, other SET commands…) is refused by name.
Result<ParsedStatement> Parse(std::string_view text);

}  // namespace qivo::dbf::sql

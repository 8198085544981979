#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "dbf/table/error.hpp"
#include "dbf/table/table_header.hpp"

namespace qivo::dbf {

// The long field names a database container (.dbc) gives the fields of one of its tables, one
// per user field of `header` in order; empty for a free table. The index expressions of such a
// table use these names (the .dbf itself keeps names cut to ten characters).
Result<std::vector<std::string>> LongFieldNames(const std::filesystem::path& table,
                                                const TableHeader& header);

}  // namespace qivo::dbf

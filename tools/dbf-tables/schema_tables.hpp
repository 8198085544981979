#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "dbf/table/table_create.hpp"
#include "dbschema/dbschema.hpp"
#include "utils/error.hpp"

namespace qivo::tools {

// The tables of several schema documents merged in order: a later document adds columns to a
// table or replaces a column's definition in place, as the agent's schema map does.
[[nodiscard]] utils::Result<std::vector<dbschema::Table>> MergeSchemas(
    const std::vector<std::string>& documents);

// The FoxPro structure of a schema table: names in upper case, char/varchar as C, decimal as N
// (two more places for the sign and the point), int/bigint/tinyint/smallint as N, boolean as L,
// date as D, datetime/timestamp as T, text types as M (memo).
[[nodiscard]] utils::Result<dbf::TableSpec> DbfSpecOf(const dbschema::Table& table);

}  // namespace qivo::tools

#pragma once

#include <vector>

#include "dbf/table/index_build.hpp"
#include "dbf/table/table_create.hpp"
#include "dbschema/dbschema.hpp"

namespace qivo::tools {

// The tags the desktop software keeps on a table, one per index of its schema: the primary key
// as PRIMARYKEY, the others named after the index without its "idx_" prefix (ten characters at
// most). Character columns join with +, numeric ones through STR(field, width, decimals), dates
// through DTOS; an index on any other kind of column gets no tag.
std::vector<dbf::TagDefinition> TagsOf(const dbschema::Table& table, const dbf::TableSpec& spec);

}  // namespace qivo::tools

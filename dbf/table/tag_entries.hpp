#pragma once

#include <vector>

#include "dbf/table/cdx_file.hpp"
#include "dbf/table/error.hpp"
#include "dbf/table/table.hpp"
#include "dbf/table/tag_key.hpp"

namespace qivo::dbf {

// Every entry a tag should hold for the table's records as they are now, in index order (key
// bytes, then record number): what FoxPro's REINDEX builds. Deleted records are included unless
// the FOR expression leaves them out; a UNIQUE tag keeps the first record of each key.
Result<std::vector<CdxEntry>> TagEntries(const Table& table, const TagKey& key);

// Index order: key bytes, then record number.
bool EntryBefore(const CdxEntry& a, const CdxEntry& b);

}  // namespace qivo::dbf

#pragma once

#include <string>
#include <vector>

#include "dbf/table/cdx_file.hpp"
#include "dbf/table/error.hpp"
#include "dbf/table/table.hpp"
#include "dbf/table/tag_key.hpp"

namespace qivo::dbf {

// The check before the first write to a table with a structural index: every tag must be one
// whose keys this code computes exactly (MACHINE collation, known options, a supported
// expression, no datetime key), and the keys computed from the records must be the keys stored
// (every record of a small table, an even sample of a large one). A miss means the evaluator and
// FoxPro disagree or the index is already stale; either way writing would damage it. Gives the
// compiled tags, or an error of kind kReadOnly naming the table, the tag and the reason. A record
// whose keys disagree while another user holds its lock is being written by that user (Harbour
// writes a record before it takes the index lock): that is kRecordInUse, tried again as long as
// the lock policy waits, not a stale index.
// What to do about a table whose index is out of step with its records, for the messages that
// say so: "REINDEX it in FoxPro, or run dbf-reindex <the table's path>".
[[nodiscard]] std::string ReindexHint(const Table& table);

Result<std::vector<TagKey>> CheckIndexWritable(const Table& table, const CdxFile& cdx,
                                               const LockPolicy& locks);

}  // namespace qivo::dbf

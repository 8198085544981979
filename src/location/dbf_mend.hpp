#pragma once

#include <cstdint>
#include <string>

#include "observe/dbf_mends.hpp"
#include "utils/error.hpp"

namespace qivo::location {

// Whether the agent rebuilds, by itself, the index of a FoxPro table that does not match its
// records: QIVOSYNC_DBF_AUTO_REINDEX, on unless set to 0, off, no or false.
[[nodiscard]] bool AutoReindexAllowed();

// Completes (or drops, when it never reached its table) every change a writer cut short left a
// journal of in `folder`, as the driver's next opening of each table would, writes each table
// recovered to the error log and counts it in `mends` (when given). Failures are logged; none
// stops the location.
void RecoverDbfFolder(const std::string& folder, observe::DbfMends* mends);

// Rebuilds the structural index of table `table` (its name without .dbf) of `folder` under the
// table's locks, writes the table, its tags and its records to the error log and counts the
// rebuild in `mends` (when given).
[[nodiscard]] utils::Status ReindexDbfTable(const std::string& folder, const std::string& table,
                                            observe::DbfMends* mends);

// The number of records table `table` (its name without .dbf) of `folder` holds, deleted ones
// included, as its header counts them: an append raises it by one.
[[nodiscard]] utils::Result<std::int64_t> DbfRecordCount(const std::string& folder,
                                                         const std::string& table);

}  // namespace qivo::location

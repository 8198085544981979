#pragma once

#include <filesystem>

#include "dbf/table/error.hpp"
#include "dbf/table/journal.hpp"
#include "dbf/table/lock.hpp"

namespace qivo::dbf {

// Replays (or drops, when torn or outdated) the journal a writer that died in the middle of a
// statement left beside the table, under the table's journal lock and its index lock, before
// anything reads the index. kNone when there is no journal.
[[nodiscard]] Result<JournalOutcome> RecoverTable(const std::filesystem::path& table,
                                                  const LockPolicy& locks);

}  // namespace qivo::dbf

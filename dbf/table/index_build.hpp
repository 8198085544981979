#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "dbf/table/error.hpp"
#include "dbf/table/lock.hpp"

namespace qivo::dbf {

// One tag to build: FoxPro's INDEX ON <expression> TAG <name> [FOR <forExpression>]
// [CANDIDATE | UNIQUE].
struct TagDefinition {
  std::string name;
  std::string expression;
  std::string forExpression = {};
  std::uint8_t options = 0;  // kTagCandidate or kTagUnique
};

// Gives a table without an index a structural index (.cdx beside it) holding these tags, built
// from its records, and flags it in the table's header: what FoxPro's INDEX ON … TAG does. The
// tags must be ones whose keys are computed exactly; nothing is written otherwise.
[[nodiscard]] Status CreateStructuralIndex(const std::filesystem::path& table,
                                           const std::vector<TagDefinition>& tags);

// One tag a rebuild built: its key expression (and FOR condition, if any) and the entries it
// holds now.
struct RebuiltTag {
  std::string expression;
  std::string forExpression;
  std::size_t entries = 0;
};

// What a rebuild did: the tags it built, in the file's order (their names, and beside them what
// each holds), and the records it read.
struct ReindexSummary {
  std::vector<std::string> tags;
  std::vector<RebuiltTag> built;
  std::uint32_t records = 0;
};

// FoxPro's REINDEX: every tag of the table's structural index built again from the records,
// written over the old file in place (never replacing it: a FoxPro program holding it open goes
// on using the same file) under the table's header lock and the index lock, through the table's
// journal so that a crash half way is completed at the next opening, with the update counter
// advanced so that every FoxPro user drops what it cached. The tags keep their order in the
// file (FoxPro's tag numbers). Refuses, writing nothing, when a tag is one whose keys are not
// computed exactly.
[[nodiscard]] Result<ReindexSummary> Reindex(const std::filesystem::path& table,
                                             const LockPolicy& locks);

}  // namespace qivo::dbf

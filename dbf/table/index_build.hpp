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

// FoxPro's REINDEX: every tag of the table's structural index built again from the records,
// written over the old pages under the table's header lock and the index lock, with the update
// counter advanced so that every FoxPro user drops what it cached. Refuses, writing nothing,
// when a tag is one whose keys are not computed exactly.
[[nodiscard]] Status Reindex(const std::filesystem::path& table, const LockPolicy& locks);

}  // namespace qivo::dbf

#pragma once

#include <cstddef>
#include <cstdint>

// How far an event of another site got in the location's stores, for a retry that goes on from
// there.
namespace qivo::location {

// What the failing remote event (received.failure.id) left applied, kept beside its failure so
// that its retry, also after a restart, applies nothing twice: its MySQL transaction committed
// ("mysqldone": true) and the number of its actions written to the DBF tables, which know no
// transactions ("dbfactionsdone"). Each member is in the file only while it is set, so a status
// without a failure keeps exactly its usual members.
struct AppliedSoFar {
  bool MySql = false;
  std::int64_t DbfActions = 0;
  friend bool operator==(const AppliedSoFar&, const AppliedSoFar&) = default;
};

// How far an event got in the DBF tables, which know no transactions: its first `actionsDone`
// actions are written. Handed in, the count of actions an earlier try of the same event wrote,
// which are skipped; handed back, the count written by now.
struct DbfProgress {
  std::size_t actionsDone = 0;
};

}  // namespace qivo::location

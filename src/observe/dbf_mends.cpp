/*
 * Each recorder raises its own relaxed counter first and then replaces the one kept mend under the
 * mutex, so a reader may see the new count before its description.
 */
#include "observe/dbf_mends.hpp"

namespace qivo::observe {

void DbfMends::JournalRecovered(std::string_view what) {
  journals_.fetch_add(1, std::memory_order_relaxed);
  keep(what);
}

void DbfMends::IndexRebuilt(std::string_view what) {
  rebuilds_.fetch_add(1, std::memory_order_relaxed);
  keep(what);
}

void DbfMends::keep(std::string_view what) {
  const std::lock_guard lock(mutex_);
  last_ = Mend{WallClock::now(), std::string(what)};
}

std::optional<DbfMends::Mend> DbfMends::Last() const {
  const std::lock_guard lock(mutex_);
  return last_;
}

}  // namespace qivo::observe

#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "observe/location_metrics.hpp"

namespace qivo::observe {

// What a location mended of its DBF tables by itself: changes a writer cut short, completed (or
// dropped) from their journal, and structural indexes rebuilt because they did not match their
// records. Counting is lock-free; the description of the last mend is kept under a lock, off the
// path of statements that go well. Shared with the DBF side that records into it.
class DbfMends {
 public:
  // `what` names the table (and for a rebuild its tags), as the error log says it.
  void JournalRecovered(std::string_view what);
  void IndexRebuilt(std::string_view what);

  [[nodiscard]] std::uint64_t JournalsRecovered() const {
    return journals_.load(std::memory_order_relaxed);
  }
  [[nodiscard]] std::uint64_t IndexesRebuilt() const {
    return rebuilds_.load(std::memory_order_relaxed);
  }

  struct Mend {
    WallClock::time_point when;
    std::string what;
  };
  [[nodiscard]] std::optional<Mend> Last() const;

 private:
  void keep(std::string_view what);

  std::atomic<std::uint64_t> journals_{0};
  std::atomic<std::uint64_t> rebuilds_{0};
  mutable std::mutex mutex_;
  std::optional<Mend> last_;  // guarded by mutex_
};

}  // namespace qivo::observe

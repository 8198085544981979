#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qivo::platform {

// Idle handles of a client kept for reuse (open connections stay open in them). Thread-safe.
template <typename Handle, std::size_t kMaxIdle>
class HandlePool {
 public:
  // An idle handle, or a new one from `make` when none is idle.
  template <typename Make>
  std::unique_ptr<Handle> Take(Make make) {
    {
      const std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        auto handle = std::move(idle_.back());
        idle_.pop_back();
        return handle;
      }
    }
    return make();
  }

  // Keeps `handle` for reuse; beyond kMaxIdle idle ones, it is closed.
  void GiveBack(std::unique_ptr<Handle> handle) {
    const std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(handle));
  }

 private:
  std::mutex mutex_;  // guards idle_
  std::vector<std::unique_ptr<Handle>> idle_;
};

}  // namespace qivo::platform

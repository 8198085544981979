#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

#include "utils/error.hpp"

namespace qivo::utils {

// One busy flag of a location's pass: set by an indivisible test-and-set before the pass
// starts, so two passes of the same kind never overlap for one location.
class BusyFlag {
 public:
  // Sets the flag; false when it was set already (the caller must not run).
  [[nodiscard]] bool TryAcquire() noexcept {
    return !busy_.exchange(true, std::memory_order_acq_rel);
  }
  void Release() noexcept { busy_.store(false, std::memory_order_release); }
  [[nodiscard]] bool IsSet() const noexcept { return busy_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> busy_{false};
};

// Clears an acquired busy flag on every way out of the pass.
class BusyGuard {
 public:
  explicit BusyGuard(BusyFlag& flag) noexcept : flag_(flag) {}
  ~BusyGuard() { flag_.Release(); }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

 private:
  BusyFlag& flag_;
};

// Background tasks that nobody waits for while the agent runs, but that a test (or an orderly
// shutdown) can wait for: Spawn() starts a detached thread, Wait() returns once all are done.
class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { Wait(); }

  // Runs `task` on a thread of its own, under the recovery guard: a fault is logged, never fatal.
  // When the system cannot start another thread, nothing runs and the error says why.
  [[nodiscard]] Status Spawn(std::function<void()> task);

  // Counts a task that runs on a thread kept for such tasks (see app::PassRunner) from the moment
  // it is asked for until EndTask, so that Wait() waits for it as for a spawned one.
  void BeginTask();
  void EndTask();

  void Wait();
  [[nodiscard]] std::size_t Running() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable done_;
  std::size_t running_ = 0;  // guarded by mutex_
};

// Starts `pass` in `group` unless `flag` is already set: the flag is taken before the thread
// starts (a tick that finds it set starts no thread at all) and cleared when the pass ends, on
// every way out. Returns false when the flag was set, and also when no thread could be started:
// that failure is logged and the flag is cleared again, so the next tick can try.
bool StartPass(BusyFlag& flag, TaskGroup& group, std::function<void()> pass);

}  // namespace qivo::utils

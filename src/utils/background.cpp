#include "utils/background.hpp"

#include <memory>
#include <thread>

#include "utils/log.hpp"

namespace qivo::utils {

void TaskGroup::Spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  std::thread([this, task = std::move(task)] {
    RecoverError(task);
    std::lock_guard lock(mutex_);
    --running_;
    done_.notify_all();
  }).detach();
}

void TaskGroup::Wait() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return running_ == 0; });
}

std::size_t TaskGroup::Running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

TaskGroup& Passes() {
  // Never destroyed: passes may still run while the process ends.
  static auto* group = new TaskGroup();
  return *group;
}

bool StartPass(BusyFlag& flag, TaskGroup& group, std::function<void()> pass) {
  if (!flag.TryAcquire()) return false;
  group.Spawn([&flag, pass = std::move(pass)] {
    BusyGuard guard(flag);
    pass();
  });
  return true;
}

}  // namespace qivo::utils

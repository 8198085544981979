#include "utils/background.hpp"

#include <fmt/format.h>

#include <memory>
#include <system_error>
#include <thread>

#include "utils/log.hpp"

namespace qivo::utils {

Status TaskGroup::Spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  auto finished = [this] {
    std::lock_guard lock(mutex_);
    --running_;
    done_.notify_all();
  };
  try {
    std::thread([task = std::move(task), finished] {
      RecoverError(task);
      finished();
    }).detach();
  } catch (const std::system_error& e) {
    // Out of threads (EAGAIN) or memory: the task never ran, so Wait() must not wait for it.
    finished();
    return Error(fmt::format("no se pudo iniciar un hilo: {}", e.what()));
  }
  return {};
}

void TaskGroup::BeginTask() {
  std::lock_guard lock(mutex_);
  ++running_;
}

void TaskGroup::EndTask() {
  std::lock_guard lock(mutex_);
  --running_;
  done_.notify_all();
}

void TaskGroup::Wait() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return running_ == 0; });
}

std::size_t TaskGroup::Running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

bool StartPass(BusyFlag& flag, TaskGroup& group, std::function<void()> pass) {
  if (!flag.TryAcquire()) return false;
  auto started = group.Spawn([&flag, pass = std::move(pass)] {
    BusyGuard guard(flag);
    pass();
  });
  if (!started) {
    flag.Release();
    CtlError(started.error(), "qivo::utils.StartPass");
    return false;
  }
  return true;
}

}  // namespace qivo::utils

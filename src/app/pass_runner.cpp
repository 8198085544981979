#include "app/pass_runner.hpp"

#include <fmt/format.h>

#include <system_error>

#include "utils/log.hpp"

namespace qivo::app {

PassRunner::PassRunner(std::weak_ptr<location::Location> location, FlagOf flag, Pass pass,
                       utils::TaskGroup& tasks, std::chrono::milliseconds gather,
                       std::function<void(const std::shared_ptr<location::Location>&)> after)
    : location_(std::move(location)),
      flag_(flag),
      pass_(std::move(pass)),
      tasks_(tasks),
      gather_(gather),
      after_(std::move(after)) {}

PassRunner::~PassRunner() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    if (requested_) tasks_.EndTask();  // asked for, never to run
    requested_ = false;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool PassRunner::Request() {
  const auto location = location_.lock();
  if (location == nullptr) return false;
  const std::lock_guard lock(mutex_);
  if (stopping_) return false;
  if (runsOutsideLocked(*location)) return false;
  if (requested_) return true;  // joins the pass already asked for
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      utils::CtlError(utils::Error(fmt::format("no se pudo iniciar un hilo: {}", e.what())),
                      "qivo::app.PassRunner");
      return false;
    }
  }
  requested_ = true;
  tasks_.BeginTask();
  wake_.notify_all();
  return true;
}

bool PassRunner::Pending() {
  const std::lock_guard lock(mutex_);
  return requested_ || running_;
}

bool PassRunner::runsOutsideLocked(location::Location& location) const {
  return !running_ && (location.*flag_)().IsSet();
}

bool PassRunner::RunsOutside() {
  const auto location = location_.lock();
  if (location == nullptr) return false;
  const std::lock_guard lock(mutex_);
  return runsOutsideLocked(*location);
}

void PassRunner::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return requested_ || stopping_; });
    if (stopping_) return;
    // Requests close behind the one that woke the thread are served by the same pass.
    if (gather_.count() > 0 && wake_.wait_for(lock, gather_, [this] { return stopping_; })) return;
    requested_ = false;
    running_ = true;
    lock.unlock();
    if (auto location = location_.lock()) {
      utils::RecoverError([&] {
        utils::BusyFlag& busy = ((*location).*flag_)();
        if (!busy.TryAcquire()) return;
        const utils::BusyGuard guard(busy);
        pass_(*location);
      });
      // Asked for before this request counts as done, so that waiting for the passes waits
      // for it too.
      if (after_) utils::RecoverError([&] { after_(location); });
    }
    tasks_.EndTask();
    lock.lock();
    running_ = false;
    if (location_.expired()) return;
  }
}

}  // namespace qivo::app

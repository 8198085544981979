#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "location/location.hpp"
#include "utils/background.hpp"

namespace qivo::app {

// The passes of one kind of one location, run one after the other on a thread of the location's
// own that waits for the next request: a steady trickle of posts costs no thread per pass. A
// request made while the pass runs, or within `gather` of the request that woke the thread, is
// served by the next pass, which starts as soon as the running one ends; so every request is
// met by a pass that starts after it, and none waits for the scheduler's tick.
//
// The runner holds its location weakly: the thread ends once the location is gone. A pass runs
// under the location's busy flag of its kind, as every pass does; a request made while a pass of
// that kind runs outside the runner is refused, like a second pass would be.
class PassRunner {
 public:
  using Pass = std::function<void(location::Location&)>;
  // The location's busy flag of the runner's kind of pass.
  using FlagOf = utils::BusyFlag& (location::Location::*)();
  PassRunner(std::weak_ptr<location::Location> location, FlagOf flag, Pass pass,
             utils::TaskGroup& tasks, std::chrono::milliseconds gather,
             std::function<void(const std::shared_ptr<location::Location>&)> after);
  ~PassRunner();  // lets the running pass end and the thread go
  PassRunner(const PassRunner&) = delete;
  PassRunner& operator=(const PassRunner&) = delete;

  // Asks for a pass; false when a pass of this kind of the location runs outside the runner, or
  // the location is gone.
  bool Request();

  // A pass was asked for and has not ended yet.
  [[nodiscard]] bool Pending();
  // A pass of this kind of the location runs outside the runner (so a request is refused).
  [[nodiscard]] bool RunsOutside();

  // The location is gone: the runner has nothing more to do.
  [[nodiscard]] bool Expired() const { return location_.expired(); }

 private:
  void run();
  [[nodiscard]] bool runsOutsideLocked(location::Location& location) const;

  const std::weak_ptr<location::Location> location_;
  const FlagOf flag_;
  const Pass pass_;
  utils::TaskGroup& tasks_;
  const std::chrono::milliseconds gather_;
  // Runs after every pass, on the runner's thread (the sending pass after the local one).
  const std::function<void(const std::shared_ptr<location::Location>&)> after_;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool requested_ = false;  // guarded by mutex_; counted in tasks_ while set
  bool running_ = false;    // guarded by mutex_: the runner's pass runs
  bool stopping_ = false;   // guarded by mutex_
  std::thread thread_;      // started at the first request
};

}  // namespace qivo::app

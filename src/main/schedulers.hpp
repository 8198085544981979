#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "location/location.hpp"

namespace qivo::main {

// What the schedulers start. Each pass starter gets a location's record and returns at once (it
// starts the pass in the background, or nothing when the location's pass of that kind is busy).
struct ScheduledWork {
  using Record = std::shared_ptr<location::Location>;
  using PassStart = std::function<void(const Record&)>;
  std::function<std::vector<Record>()> locations;  // registered now, copied under the lock
  PassStart remotePass;
  PassStart localPass;
  PassStart sendPass;
  std::function<void()> housekeeping;
};

struct ScheduleTimes {
  std::chrono::milliseconds period{10'000};
};

// The three long-lived background tasks: the remote ticker, the local ticker (local pass then
// sending pass) and the midnight housekeeping. They never wait for a pass. Stop() ends them
// (the service itself never stops them; tests and an orderly shutdown do).
class Schedulers {
 public:
  Schedulers(ScheduledWork work, ScheduleTimes times = {});
  ~Schedulers();
  Schedulers(const Schedulers&) = delete;
  Schedulers& operator=(const Schedulers&) = delete;

  void Start();  // remote, local, housekeeping, in that order
  void Stop();   // asks each task to stop and joins it

 private:
  void RunTicker(const std::stop_token& stop, const ScheduledWork::PassStart& first,
                 const ScheduledWork::PassStart& second);
  void RunHousekeeping(const std::stop_token& stop);
  // Sleeps until `deadline` or a stop request; false when stopped.
  bool SleepUntil(const std::stop_token& stop, std::chrono::steady_clock::time_point deadline);
  bool SleepFor(const std::stop_token& stop, std::chrono::system_clock::duration duration);

  ScheduledWork work_;
  ScheduleTimes times_;
  std::mutex mutex_;                  // only for the sleeps: nothing else is shared
  std::condition_variable_any wake_;  // woken by a stop request
  std::vector<std::jthread> threads_;
};

// The start of the next local calendar day after `now` (daylight-saving safe: the calendar day
// is advanced, not 24 hours added).
std::chrono::system_clock::time_point NextLocalMidnight(std::chrono::system_clock::time_point now);

}  // namespace qivo::main

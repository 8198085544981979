#include "main/schedulers.hpp"

#include "platform/local_time.hpp"
#include "utils/log.hpp"

namespace qivo::main {

std::chrono::system_clock::time_point NextLocalMidnight(std::chrono::system_clock::time_point now) {
  const platform::LocalTime today = platform::ToLocal(now);
  return platform::FromLocal(today.year, today.month, today.day + 1, 0, 0, 0);
}

Schedulers::Schedulers(ScheduledWork work, ScheduleTimes times)
    : work_(std::move(work)), times_(times) {}

Schedulers::~Schedulers() { Stop(); }

void Schedulers::Start() {
  threads_.emplace_back([this] { RunTicker(work_.remotePass, nullptr); });
  threads_.emplace_back([this] { RunTicker(work_.localPass, work_.sendPass); });
  threads_.emplace_back([this] { RunHousekeeping(); });
}

void Schedulers::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

bool Schedulers::SleepUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_until(lock, deadline, [this] { return stopping_; });
}

bool Schedulers::SleepFor(std::chrono::system_clock::duration duration) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, duration, [this] { return stopping_; });
}

void Schedulers::RunTicker(const std::function<void(const std::string&)>& first,
                           const std::function<void(const std::string&)>& second) {
  using Clock = std::chrono::steady_clock;
  auto next = Clock::now() + times_.period;
  while (SleepUntil(next)) {
    utils::RecoverError([&] {
      for (const std::string& apiKey : work_.apiKeys()) {
        if (first) first(apiKey);
        if (second) second(apiKey);
      }
    });
    // Ticks missed while this tick ran are dropped, not queued.
    next += times_.period;
    const auto now = Clock::now();
    while (next <= now) next += times_.period;
  }
}

void Schedulers::RunHousekeeping() {
  for (;;) {
    utils::RecoverError([&] { work_.housekeeping(); });
    const auto now = std::chrono::system_clock::now();
    if (!SleepFor(NextLocalMidnight(now) - now)) return;
  }
}

}  // namespace qivo::main

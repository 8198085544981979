/*
 * Runs periodic work on three threads that share nothing but the lock and condition their sleeps
 * use. Two tickers walk the registered locations at a fixed period, and a third thread does the
 * housekeeping. Each loop ends when its sleep reports a stop request, so a stop takes effect
 * between rounds, not inside one.
 */
#include "main/schedulers.hpp"

#include "platform/local_time.hpp"
#include "utils/log.hpp"

namespace qivo::main {

std::chrono::system_clock::time_point NextLocalMidnight(std::chrono::system_clock::time_point now) {
  const platform::LocalTime today = platform::ToLocal(now);
  // On 31 January this asks for day 32, which FromLocal must carry over to 1 February.
  return platform::FromLocal(today.year, today.month, today.day + 1, 0, 0, 0);
}

Schedulers::Schedulers(ScheduledWork work, ScheduleTimes times)
    : work_(std::move(work)), times_(times) {}

Schedulers::~Schedulers() { Stop(); }

void Schedulers::Start() {
  threads_.emplace_back(
      [this](std::stop_token stop) { RunTicker(stop, work_.remotePass, nullptr); });
  threads_.emplace_back(
      [this](std::stop_token stop) { RunTicker(stop, work_.localPass, work_.sendPass); });
  threads_.emplace_back([this](std::stop_token stop) { RunHousekeeping(stop); });
}

void Schedulers::Stop() {
  // Asking all threads before joining any lets them wind down together. A second call finds no
  // threads and does nothing.
  for (auto& thread : threads_) thread.request_stop();
  threads_.clear();  // joins each
}

bool Schedulers::SleepUntil(const std::stop_token& stop,
                            std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // Nothing but a stop request ends the sleep early.
  (void)wake_.wait_until(lock, stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

bool Schedulers::SleepFor(const std::stop_token& stop,
                          std::chrono::system_clock::duration duration) {
  std::unique_lock lock(mutex_);
  (void)wake_.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

void Schedulers::RunTicker(const std::stop_token& stop, const ScheduledWork::PassStart& first,
                           const ScheduledWork::PassStart& second) {
  using Clock = std::chrono::steady_clock;
  auto next = Clock::now() + times_.period;
  while (SleepUntil(stop, next)) {
    // The guard is inside the loop so that a failing tick costs only the rest of that tick, not
    // the thread.
    utils::RecoverError([&] {
      for (const ScheduledWork::Record& location : work_.locations()) {
        if (first) first(location);
        if (second) second(location);
      }
    });
    // Ticks missed while this tick ran are dropped, not queued.
    next += times_.period;
    // With a 10 s period, a tick due at 10 that ends at 34 moves `next` through 20 and 30 to 40,
    // keeping the original rhythm. The period must be positive or this loop would not end.
    const auto now = Clock::now();
    while (next <= now) next += times_.period;
  }
}

void Schedulers::RunHousekeeping(const std::stop_token& stop) {
  for (;;) {
    // The first run comes at start, before any sleep.
    utils::RecoverError([&] { work_.housekeeping(); });
    const auto now = std::chrono::system_clock::now();
    if (!SleepFor(stop, NextLocalMidnight(now) - now)) return;
  }
}

}  // namespace qivo::main

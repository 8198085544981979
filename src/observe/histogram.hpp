#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace qivo::observe {

// The upper bounds, in seconds, of the buckets of every statement latency histogram: from half
// a millisecond (a prepared statement on a warm connection) to ten seconds (a lock wait).
inline constexpr std::array<double, 14> kLatencyBounds{
    0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

// What a histogram held at one moment: counts per bucket, each counting the observations at or
// below its bound and above the previous one (the last one, above every bound, is +Inf's own).
struct HistogramSnapshot {
  std::array<std::uint64_t, kLatencyBounds.size() + 1> counts{};
  double sumSeconds = 0;
  std::uint64_t count = 0;
};

// A latency histogram that many threads record into without a lock: one relaxed atomic add to a
// bucket and one to the sum. The count is the buckets' total, so a snapshot's +Inf bucket and
// count always agree; its sum may lag an observation recorded at that very moment.
class Histogram {
 public:
  void Record(std::chrono::nanoseconds duration);
  [[nodiscard]] HistogramSnapshot Snapshot() const;

 private:
  std::array<std::atomic<std::uint64_t>, kLatencyBounds.size() + 1> buckets_{};
  std::atomic<std::uint64_t> sumNanoseconds_{0};
};

// Records the time from its construction to its end into `histogram`, when there is one.
class StatementTimer {
 public:
  explicit StatementTimer(Histogram* histogram)
      : histogram_(histogram),
        start_(histogram != nullptr ? std::chrono::steady_clock::now()
                                    : std::chrono::steady_clock::time_point{}) {}
  ~StatementTimer() {
    if (histogram_ != nullptr) histogram_->Record(std::chrono::steady_clock::now() - start_);
  }
  StatementTimer(const StatementTimer&) = delete;
  StatementTimer& operator=(const StatementTimer&) = delete;

 private:
  Histogram* histogram_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace qivo::observe

/*
 * Counts durations into fixed latency buckets with relaxed atomics, and copies them out as plain
 * numbers for a reader.
 */
#include "observe/histogram.hpp"

#include <algorithm>

namespace qivo::observe {

void Histogram::Record(std::chrono::nanoseconds duration) {
  // A negative duration counts as zero; cast to unsigned it would become a huge value and spoil
  // the sum.
  const auto nanoseconds = static_cast<std::uint64_t>(std::max<std::int64_t>(duration.count(), 0));
  const double seconds = static_cast<double>(nanoseconds) / 1e9;
  // A value equal to a bound belongs to that bound: 3 ms passes 0.0025 and stops at 0.005, index
  // 3. Above 10 s the index is 14, the extra last bucket.
  std::size_t bucket = 0;
  while (bucket < kLatencyBounds.size() && seconds > kLatencyBounds[bucket]) ++bucket;
  buckets_[bucket].fetch_add(1, std::memory_order_relaxed);
  sumNanoseconds_.fetch_add(nanoseconds, std::memory_order_relaxed);
}

HistogramSnapshot Histogram::Snapshot() const {
  HistogramSnapshot snapshot;
  for (std::size_t i = 0; i < buckets_.size(); ++i) {
    snapshot.counts[i] = buckets_[i].load(std::memory_order_relaxed);
    snapshot.count += snapshot.counts[i];
  }
  snapshot.sumSeconds = static_cast<double>(sumNanoseconds_.load(std::memory_order_relaxed)) / 1e9;
  return snapshot;
}

}  // namespace qivo::observe

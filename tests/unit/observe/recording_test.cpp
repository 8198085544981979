/*
 * Checks the recorders behind the metrics: a per-minute count of the last hour, the arrival times
 * of queued ids, and the LocationMetrics counters. The first two reuse a fixed number of slots, so
 * the tests aim at two entries that share one. The tests of LocationMetrics cover what must not be
 * counted twice, which moments must not move, and recording from several threads at once.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "observe/location_metrics.hpp"

namespace qivo::observe {
namespace {

using namespace std::chrono_literals;

// Counts minutes from the clock's epoch, so minute(n) is the very start of minute n and adding up
// to 59 s stays inside it.
WallClock::time_point minute(int n) { return WallClock::time_point(std::chrono::minutes(n)); }

TEST(EventsPerMinute, CountsTheLastHourAndForgetsWhatIsOlder) {
  EventsPerMinute counts;
  const int now = 28'000'000;      // some minute of 2023
  counts.Count(minute(now - 61));  // shares its slot with now - 1, an hour older
  counts.Count(minute(now - 59));
  for (int i = 0; i < 3; ++i) counts.Count(minute(now - 1) + 30s);
  counts.Count(minute(now));
  const auto hour = counts.LastHour(minute(now) + 59s);
  // Index i stands for minute now - 59 + i, so the oldest minute comes first and now is at index
  // 59.
  EXPECT_EQ(hour.front(), 1u);  // now - 59
  EXPECT_EQ(hour[58], 3u);      // now - 1: the count of now - 61 was replaced, not added to
  EXPECT_EQ(hour.back(), 1u);
  std::uint64_t total = 0;
  for (const auto n : hour) total += n;
  // 1 + 3 + 1: six events were counted, but the one at now - 61 lies outside the hour.
  EXPECT_EQ(total, 5u);
  // An hour later every slot is stale.
  const auto later = counts.LastHour(minute(now + 60));
  for (const auto n : later) EXPECT_EQ(n, 0u);
}

TEST(QueueArrivals, GivesTheTimeOfAnIdUntilAnIdOneRingLaterTakesItsSlot) {
  QueueArrivals arrivals;
  arrivals.Queued(7, minute(1));
  arrivals.Queued(8, minute(2));
  EXPECT_EQ(arrivals.QueuedAt(7), minute(1));
  EXPECT_EQ(arrivals.QueuedAt(8), minute(2));
  EXPECT_EQ(arrivals.QueuedAt(9), std::nullopt);
  // Ids 7 and 4103 share a slot. The slot has to remember its id, or asking for 7 would give the
  // time of 4103.
  arrivals.Queued(7 + 4096, minute(3));
  EXPECT_EQ(arrivals.QueuedAt(7), std::nullopt);
  EXPECT_EQ(arrivals.QueuedAt(7 + 4096), minute(3));
}

TEST(LocationMetrics, AFailingEventCountsOnceAndKeepsItsDocumentUntilTheStreamMovesOn) {
  LocationMetrics metrics;
  // Retries of the same id in the same direction are one failure, so three calls leave the counter
  // at 1.
  for (int retry = 0; retry < 3; ++retry) metrics.Failed(Direction::kLocal, 5, "<event a/>");
  metrics.Failed(Direction::kRemote, 90, "<event r/>");
  EXPECT_EQ(metrics.Counters(Direction::kLocal).failed, 1u);
  EXPECT_EQ(metrics.Counters(Direction::kRemote).failed, 1u);
  EXPECT_EQ(metrics.HeldDocument(Direction::kLocal, 5), "<event a/>");
  // Documents are held per direction: 90 failed on the remote side, so the local side does not
  // know it.
  EXPECT_EQ(metrics.HeldDocument(Direction::kLocal, 90), std::nullopt);
  metrics.Applied(Direction::kLocal);  // the fix went through
  // The success in between ended the earlier failure, so the same id counts as a new one.
  metrics.Failed(Direction::kLocal, 5, "<event a/>");
  EXPECT_EQ(metrics.Counters(Direction::kLocal).failed, 2u);
  EXPECT_EQ(metrics.Counters(Direction::kLocal).applied, 1u);
  EXPECT_GT(metrics.Counters(Direction::kLocal).lastSuccess, 0);
}

TEST(LocationMetrics, FailingAndSilenceKeepTheirFirstMomentUntilTheyEnd) {
  LocationMetrics metrics;
  EXPECT_EQ(metrics.CentralSilentSince(), std::nullopt);
  metrics.CentralAnswered(false);
  const auto first = metrics.CentralSilentSince();
  ASSERT_TRUE(first);
  // The pause makes a moment that was wrongly overwritten differ from the first one.
  std::this_thread::sleep_for(5ms);
  metrics.CentralAnswered(false);
  EXPECT_EQ(metrics.CentralSilentSince(), first);
  metrics.CentralAnswered(true);
  EXPECT_EQ(metrics.CentralSilentSince(), std::nullopt);

  metrics.PassEnded(Direction::kRemote, false);
  // A plain copy of the atomic value, kept for comparison after the second failed pass. Zero means
  // that the direction is not failing.
  const auto failing = metrics.Counters(Direction::kRemote).failingSince.load();
  EXPECT_GT(failing, 0);
  std::this_thread::sleep_for(5ms);
  metrics.PassEnded(Direction::kRemote, false);
  EXPECT_EQ(metrics.Counters(Direction::kRemote).failingSince, failing);
  metrics.PassEnded(Direction::kRemote, true);
  EXPECT_EQ(metrics.Counters(Direction::kRemote).failingSince, 0);
}

TEST(LocationMetrics, ThreadsRecordingAtOnceLoseNoCount) {
  LocationMetrics metrics;
  constexpr int kThreads = 8;
  constexpr int kEach = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Thread t uses the ids from t * 20000 + 1 to (t + 1) * 20000, so no id is queued twice.
        metrics.Queued(static_cast<std::int64_t>(t) * kEach + i + 1);
        metrics.Applied(Direction::kLocal);
        metrics.MySqlStatements()->Record(std::chrono::microseconds(i % 3000));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 8 * 20000 = 160000 for each counter. The threads are joined first, so nothing is still being
  // recorded.
  EXPECT_EQ(metrics.Counters(Direction::kLocal).received, std::uint64_t{kThreads} * kEach);
  EXPECT_EQ(metrics.Counters(Direction::kLocal).applied, std::uint64_t{kThreads} * kEach);
  EXPECT_EQ(metrics.MySqlStatements()->Snapshot().count, std::uint64_t{kThreads} * kEach);
  std::uint64_t perMinute = 0;
  // The run may cross a minute boundary, so the whole hour is added up instead of reading one
  // slot.
  for (const auto n : metrics.AppliedLastHour(WallClock::now())) perMinute += n;
  EXPECT_EQ(perMinute, std::uint64_t{kThreads} * kEach);
}

}  // namespace
}  // namespace qivo::observe

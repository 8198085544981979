/*
 * Records what a location does as it happens and answers the later reads of it. An event enters
 * through Queued or Received and leaves through Applied or Skipped, while Failed marks the one
 * that stops its stream. The counters are relaxed atomics, so a reader may see one move before
 * another. Only the document of the last failure in each stream goes through a mutex, shared by
 * Failed and HeldDocument.
 */
#include "observe/location_metrics.hpp"

#include "observe/dbf_mends.hpp"

namespace qivo::observe {

std::string_view DirectionName(Direction direction) {
  return direction == Direction::kLocal ? "local" : "remote";
}

std::int64_t MillisecondsSinceEpoch(WallClock::time_point when) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

WallClock::time_point FromMilliseconds(std::int64_t milliseconds) {
  return WallClock::time_point(
      std::chrono::duration_cast<WallClock::duration>(std::chrono::milliseconds(milliseconds)));
}

namespace {

std::uint64_t minuteOf(WallClock::time_point when) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::minutes>(when.time_since_epoch()).count());
}

constexpr std::uint64_t kCountMask = 0xffffffffULL;

// A moment since which something has been going wrong, in milliseconds since the epoch (0: it
// is not): cleared when it goes right, set to now when it goes wrong unless it was already.
void markSince(std::atomic<std::int64_t>& since, bool right) {
  if (right) {
    since.store(0, std::memory_order_relaxed);
    return;
  }
  // The swap succeeds only from 0, so the first failure's time stays: failures at 1000 and 2000
  // leave 1000, while a success between them would make it 2000.
  std::int64_t none = 0;
  (void)since.compare_exchange_strong(none, MillisecondsSinceEpoch(WallClock::now()),
                                      std::memory_order_relaxed);
}

}  // namespace

void EventsPerMinute::Count(WallClock::time_point when) {
  const std::uint64_t minute = minuteOf(when) & kCountMask;
  std::atomic<std::uint64_t>& slot = slots_[minute % slots_.size()];
  std::uint64_t seen = slot.load(std::memory_order_relaxed);
  for (;;) {
    const bool same = (seen & kCountMask) == minute;
    // With the count in the upper half, adding 1 << 32 turns a count of 5 into 6 and leaves the
    // minute alone; another minute found in the slot starts over at 1. A failed swap reloads
    // `seen`, so the choice is made again from the fresh word.
    const std::uint64_t next = same ? seen + (1ULL << 32) : (1ULL << 32) | minute;
    if (slot.compare_exchange_weak(seen, next, std::memory_order_relaxed)) return;
  }
}

std::array<std::uint64_t, 60> EventsPerMinute::LastHour(WallClock::time_point now) const {
  std::array<std::uint64_t, 60> counts{};
  const std::uint64_t current = minuteOf(now);
  for (std::size_t i = 0; i < counts.size(); ++i) {
    // i = 0 gives the minute 59 before the current one, and i = 59 the current one.
    const std::uint64_t minute = (current - (counts.size() - 1 - i)) & kCountMask;
    const std::uint64_t slot = slots_[minute % slots_.size()].load(std::memory_order_relaxed);
    // A slot last used in an earlier hour still holds its old minute, and so reads as 0.
    counts[i] = (slot & kCountMask) == minute ? slot >> 32 : 0;
  }
  return counts;
}

void QueueArrivals::Queued(std::int64_t id, WallClock::time_point when) {
  Slot& slot = slots_[static_cast<std::uint64_t>(id) % slots_.size()];
  // The id is cleared while the time changes, so a reader never pairs an id with another's time.
  slot.id.store(0, std::memory_order_relaxed);
  // A reader that gets this new time through its acquire load also sees the id cleared above, or a
  // later one.
  slot.milliseconds.store(MillisecondsSinceEpoch(when), std::memory_order_release);
  slot.id.store(id, std::memory_order_release);
}

std::optional<WallClock::time_point> QueueArrivals::QueuedAt(std::int64_t id) const {
  const Slot& slot = slots_[static_cast<std::uint64_t>(id) % slots_.size()];
  if (slot.id.load(std::memory_order_acquire) != id) return std::nullopt;
  const std::int64_t milliseconds = slot.milliseconds.load(std::memory_order_acquire);
  // The second look at the id catches a slot reused while the time was being read; the answer is
  // then unknown rather than another event's time.
  if (slot.id.load(std::memory_order_acquire) != id) return std::nullopt;
  return FromMilliseconds(milliseconds);
}

LocationMetrics::LocationMetrics()
    : mysql_(std::make_shared<Histogram>()),
      dbf_(std::make_shared<Histogram>()),
      dbfMends_(std::make_shared<DbfMends>()) {}

DirectionCounters& LocationMetrics::counters(Direction direction) {
  return directions_[static_cast<std::size_t>(direction)];
}

const DirectionCounters& LocationMetrics::Counters(Direction direction) const {
  return directions_[static_cast<std::size_t>(direction)];
}

void LocationMetrics::Queued(std::int64_t id) {
  counters(Direction::kLocal).received.fetch_add(1, std::memory_order_relaxed);
  arrivals_.Queued(id, WallClock::now());
}

void LocationMetrics::Received(Direction direction, std::uint64_t count) {
  counters(direction).received.fetch_add(count, std::memory_order_relaxed);
}

void LocationMetrics::Skipped(Direction direction) {
  DirectionCounters& stream = counters(direction);
  stream.skipped.fetch_add(1, std::memory_order_relaxed);
  // Forgetting the failed id lets a later failure be counted, even one of the same event.
  stream.lastFailedId.store(0, std::memory_order_relaxed);
}

void LocationMetrics::Applied(Direction direction) {
  const auto now = WallClock::now();
  DirectionCounters& stream = counters(direction);
  stream.applied.fetch_add(1, std::memory_order_relaxed);
  stream.lastSuccess.store(MillisecondsSinceEpoch(now), std::memory_order_relaxed);
  stream.lastFailedId.store(0, std::memory_order_relaxed);
  perMinute_.Count(now);
}

void LocationMetrics::Failed(Direction direction, std::int64_t id, std::string_view document) {
  DirectionCounters& stream = counters(direction);
  // Starting from 0, event 7 failing three times in a row counts once: the exchange returns 0 the
  // first time and 7 after that.
  if (stream.lastFailedId.exchange(id, std::memory_order_relaxed) != id) {
    stream.failed.fetch_add(1, std::memory_order_relaxed);
  }
  const std::lock_guard lock(heldMutex_);
  Kept& kept = held_[static_cast<std::size_t>(direction)];
  // Repeated failures of one event skip the string copy; a different event or document replaces
  // what was kept.
  if (kept.id != id || kept.document != document) kept = Kept{id, std::string(document)};
}

void LocationMetrics::PassEnded(Direction direction, bool ok) {
  markSince(counters(direction).failingSince, ok);
}

void LocationMetrics::Sent() { sent_.fetch_add(1, std::memory_order_relaxed); }

void LocationMetrics::CentralAnswered(bool answered) { markSince(centralSilentSince_, answered); }

std::optional<WallClock::time_point> LocationMetrics::CentralSilentSince() const {
  const std::int64_t since = centralSilentSince_.load(std::memory_order_relaxed);
  if (since == 0) return std::nullopt;
  return FromMilliseconds(since);
}

std::optional<std::string> LocationMetrics::HeldDocument(Direction direction,
                                                         std::int64_t id) const {
  const std::lock_guard lock(heldMutex_);
  const Kept& kept = held_[static_cast<std::size_t>(direction)];
  // Id 0 is what an unused entry holds, so asking for it must not return that entry's empty
  // document.
  if (kept.id != id || id == 0) return std::nullopt;
  return kept.document;
}

}  // namespace qivo::observe

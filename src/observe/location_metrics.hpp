#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "observe/histogram.hpp"

namespace qivo::observe {

using WallClock = std::chrono::system_clock;

// The two streams of a location: its own events (queued by the intake, applied to MySQL) and the
// events of other sites (read from the central service, applied to MySQL and the DBF tables).
enum class Direction { kLocal = 0, kRemote = 1 };
inline constexpr std::array<Direction, 2> kDirections{Direction::kLocal, Direction::kRemote};
[[nodiscard]] std::string_view DirectionName(Direction direction);  // "local", "remote"

// Events applied per minute over the last hour, without a lock: each of the 60 slots packs the
// minute it counts (its low 32 bits) with the count in one atomic word, so a new minute resets
// its slot in the same compare-and-swap that counts the first event.
class EventsPerMinute {
 public:
  void Count(WallClock::time_point when);
  // The counts of the 60 minutes up to and including the minute of `now`, oldest first.
  [[nodiscard]] std::array<std::uint64_t, 60> LastHour(WallClock::time_point now) const;

 private:
  std::array<std::atomic<std::uint64_t>, 60> slots_{};
};

// When each recent local event was queued, by queue id, in a ring without a lock: the age of the
// oldest unprocessed event is read from here at a scrape. Ids more than a ring apart share a
// slot; the later one wins and the earlier one reads as unknown.
class QueueArrivals {
 public:
  void Queued(std::int64_t id, WallClock::time_point when);
  [[nodiscard]] std::optional<WallClock::time_point> QueuedAt(std::int64_t id) const;

 private:
  struct Slot {
    std::atomic<std::int64_t> id{0};
    std::atomic<std::int64_t> milliseconds{0};
  };
  std::array<Slot, 4096> slots_{};
};

// The counters of one stream. Times are milliseconds since the epoch, 0 for none.
struct DirectionCounters {
  std::atomic<std::uint64_t> received{0};
  std::atomic<std::uint64_t> applied{0};
  std::atomic<std::uint64_t> failed{0};  // events that came to hold the stream, each once
  std::atomic<std::int64_t> lastSuccess{0};
  std::atomic<std::int64_t> failingSince{0};  // the passes end in an error not due to an event
  std::atomic<std::int64_t> lastFailedId{0};  // the event last counted in `failed`
  std::atomic<std::uint64_t> skipped{0};      // held events an operator skipped
};

class DbfMends;

struct PluginCounters {
  std::atomic<std::uint64_t> calls{0};
  std::atomic<std::uint64_t> failures{0};
  std::atomic<std::uint64_t> restarts{0};
};

// Everything one location records while it works, for the metrics, the health check and the
// status page. Recording is lock-free (relaxed atomics) except for keeping the document of an
// event that failed, which is off the path of events that go well.
class LocationMetrics {
 public:
  LocationMetrics();

  // A local event accepted by the intake with queue id `id`.
  void Queued(std::int64_t id);
  // Remote events read from the central service.
  void Received(Direction direction, std::uint64_t count);
  void Applied(Direction direction);
  // An operator skipped the held event: the stream goes on without applying it.
  void Skipped(Direction direction);
  // An event that failed; counted once while it keeps failing, its document kept for the view of
  // the held event.
  void Failed(Direction direction, std::int64_t id, std::string_view document);
  // A pass of `direction` ended in an error not due to an event (`ok` false), or got through.
  void PassEnded(Direction direction, bool ok);
  void Sent();
  // The central service answered an exchange (`answered`), or did not.
  void CentralAnswered(bool answered);

  [[nodiscard]] const DirectionCounters& Counters(Direction direction) const;
  [[nodiscard]] std::uint64_t SentCount() const { return sent_.load(std::memory_order_relaxed); }
  // Since when the central service has not answered; none while it answers.
  [[nodiscard]] std::optional<WallClock::time_point> CentralSilentSince() const;
  [[nodiscard]] std::optional<WallClock::time_point> QueuedAt(std::int64_t id) const {
    return arrivals_.QueuedAt(id);
  }
  [[nodiscard]] std::array<std::uint64_t, 60> AppliedLastHour(WallClock::time_point now) const {
    return perMinute_.LastHour(now);
  }
  // The document of the failed event `id` of `direction`, when this run saw it fail.
  [[nodiscard]] std::optional<std::string> HeldDocument(Direction direction, std::int64_t id) const;

  PluginCounters& Plugin() { return plugin_; }
  [[nodiscard]] const PluginCounters& Plugin() const { return plugin_; }
  // Shared with the connection pools that record into them, which may outlive this record.
  [[nodiscard]] const std::shared_ptr<Histogram>& MySqlStatements() const { return mysql_; }
  [[nodiscard]] const std::shared_ptr<Histogram>& DbfStatements() const { return dbf_; }
  // The DBF tables mended by the location itself (journals recovered, indexes rebuilt).
  [[nodiscard]] const std::shared_ptr<DbfMends>& DbfTableMends() const { return dbfMends_; }

 private:
  DirectionCounters& counters(Direction direction);

  std::array<DirectionCounters, 2> directions_;
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<std::int64_t> centralSilentSince_{0};  // milliseconds since the epoch; 0 answers
  PluginCounters plugin_;
  EventsPerMinute perMinute_;
  QueueArrivals arrivals_;
  std::shared_ptr<Histogram> mysql_;
  std::shared_ptr<Histogram> dbf_;
  std::shared_ptr<DbfMends> dbfMends_;

  struct Kept {
    std::int64_t id = 0;
    std::string document;
  };
  mutable std::mutex heldMutex_;
  std::array<Kept, 2> held_;  // guarded by heldMutex_
};

[[nodiscard]] std::int64_t MillisecondsSinceEpoch(WallClock::time_point when);
[[nodiscard]] WallClock::time_point FromMilliseconds(std::int64_t milliseconds);

}  // namespace qivo::observe

#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "observe/histogram.hpp"
#include "observe/location_metrics.hpp"

namespace qivo::observe {

// The event that holds a stream: the passes meet it first every time and go no further.
struct HeldEvent {
  std::int64_t id = 0;
  std::optional<WallClock::time_point> since;  // when it first failed; none when not known
  std::string error;
};

struct DirectionSnapshot {
  std::uint64_t received = 0;
  std::uint64_t applied = 0;
  std::uint64_t failed = 0;
  std::optional<WallClock::time_point> lastSuccess;
  std::optional<WallClock::time_point> failingSince;
  std::optional<HeldEvent> held;
  std::uint64_t skipped = 0;
  // The event an operator skipped last (its id, when, and the error that held it).
  std::optional<HeldEvent> lastSkipped;
};

enum class LocationState { kFlowing, kHeld, kFailing, kNotRunning };
// How a state is written: its name in the views programs read ("flowing", "held", "failing",
// "not_running") and the word of the status page, which a support person reads in Spanish.
struct StateWords {
  std::string_view name;
  std::string_view spanish;
};
[[nodiscard]] StateWords WordsOf(LocationState state);
[[nodiscard]] inline std::string_view StateName(LocationState state) { return WordsOf(state).name; }

// One location as the views show it, taken at `taken`.
struct LocationSnapshot {
  std::string name;
  std::string maskedApiKey;
  // The api key in full, only for the addresses of the status page's retry and skip forms (the
  // page answers administration clients alone); no view shows it as text.
  std::string actionKey;
  // False for a location that config.json holds but that does not run: its start failed or
  // never came. Such a snapshot has nothing else to show.
  bool running = true;
  WallClock::time_point taken;
  std::array<DirectionSnapshot, 2> directions;  // by Direction
  std::uint64_t sent = 0;
  // Read from MySQL at the snapshot; none when MySQL did not answer.
  std::optional<std::int64_t> queueDepth;
  std::optional<WallClock::time_point> oldestQueuedAt;
  std::optional<std::string> mysqlError;
  // Why MySQL had no connection for the location (the server's or the agent's limit was reached).
  std::optional<std::string> mysqlConnections;
  std::optional<WallClock::time_point> centralSilentSince;
  // Why the status file cannot be written, naming it: the passes hold both streams meanwhile.
  std::optional<std::string> statusFileError;
  std::uint64_t pluginCalls = 0;
  std::uint64_t pluginFailures = 0;
  std::uint64_t pluginRestarts = 0;
  HistogramSnapshot mysqlStatements;
  HistogramSnapshot dbfStatements;
  // DBF tables the location mended by itself, and the last of those mends.
  std::uint64_t dbfJournalsRecovered = 0;
  std::uint64_t dbfIndexesRebuilt = 0;
  std::optional<WallClock::time_point> lastDbfMendAt;
  std::string lastDbfMend;
  std::array<std::uint64_t, 60> appliedPerMinute{};  // the last hour, oldest first

  [[nodiscard]] const DirectionSnapshot& Of(Direction direction) const {
    return directions[static_cast<std::size_t>(direction)];
  }
  // Not running when it was never started; held when an event holds a stream; failing when a pass
  // ends in an error not due to an event, MySQL does not answer or has no connection for it, the
  // status file cannot be written, or the central service has not answered; flowing otherwise.
  [[nodiscard]] LocationState State() const;
};

// Seconds from `from` to `to`, never negative.
[[nodiscard]] double SecondsBetween(WallClock::time_point from, WallClock::time_point to);

}  // namespace qivo::observe

#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.hpp"
#include "app/locations.hpp"
#include "location/location.hpp"
#include "observe/location_snapshot.hpp"

// What the monitoring views read of the running locations: their metrics, their status file
// (which records the event that holds each stream) and their queue in MySQL.
namespace qivo::app {

// An api key as the views show it, so that the sites of one company (whose keys often share a
// prefix) can be told apart without the key being readable: its first and last four characters
// around "…". Never more than half of a key shows: a key of 16 characters or fewer shows only
// its first four, one of eight or fewer nothing but "…".
[[nodiscard]] std::string MaskApiKey(std::string_view apiKey);

// How long the views wait for MySQL's figures of the queues: a health check answers within it
// (and a little more) even when MySQL hangs.
inline constexpr std::chrono::milliseconds kQueueReadLimit{1500};

// One location now. The queue's depth and its oldest event are read from MySQL; a MySQL that
// does not answer within kQueueReadLimit leaves them out and gives `mysqlError`.
[[nodiscard]] observe::LocationSnapshot TakeSnapshot(const std::string& apiKey,
                                                     const location::Location& loc);

// Every registered location, ordered by name.
[[nodiscard]] std::vector<observe::LocationSnapshot> TakeSnapshots(
    const LocationRegistry& locations);

// Every registered location and, as not running, every location the configuration holds under an
// api key the registry does not (its start failed or has not come yet); ordered by name.
[[nodiscard]] std::vector<observe::LocationSnapshot> TakeConfiguredSnapshots(
    const LocationRegistry& locations, const config& configured);

// The event that holds a stream, with its document: the one the failing pass had (a local event's
// is read from the queue when this run has not seen it fail); none when not known.
struct HeldDocument {
  observe::HeldEvent event;
  std::optional<std::string> document;
};

// The held event of `direction`, none when the stream flows.
[[nodiscard]] std::optional<HeldDocument> HeldEventOf(const location::Location& loc,
                                                      observe::Direction direction);

}  // namespace qivo::app

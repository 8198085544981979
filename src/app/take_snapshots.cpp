#include "app/take_snapshots.hpp"

#include <algorithm>
#include <set>

#include "app/queue_read.hpp"
#include "observe/dbf_mends.hpp"
#include "utils/time_format.hpp"

namespace qivo::app {

using observe::Direction;

std::string MaskApiKey(std::string_view apiKey) {
  if (apiKey.size() <= 8) return "\u2026";
  if (apiKey.size() <= 16) return std::string(apiKey.substr(0, 4)) + "\u2026";
  return std::string(apiKey.substr(0, 4)) + "\u2026" +
         std::string(apiKey.substr(apiKey.size() - 4));
}

namespace {

// The half of the status document of a stream: "sent" for the local events, "received" for the
// remote ones.
const char* statusHalf(Direction direction) {
  return direction == Direction::kLocal ? "sent" : "received";
}

std::optional<observe::WallClock::time_point> wallClock(std::optional<utils::UtcSeconds> when) {
  if (!when) return std::nullopt;
  return observe::WallClock::time_point(
      std::chrono::duration_cast<observe::WallClock::duration>(when->time_since_epoch()));
}

// What the status file says of a stream: when it last applied an event, and the event that holds
// it. The file outlives the process, so both hold across restarts.
struct StatusOfStream {
  std::optional<observe::WallClock::time_point> lastSuccess;
  std::optional<observe::HeldEvent> held;
  std::optional<observe::HeldEvent> lastSkipped;
};

// An event record of the status document ({"id","datetime","description"}) with the time the
// status file keeps for it; none without an id.
std::optional<observe::HeldEvent> statusEvent(const nlohmann::json& part,
                                              std::optional<utils::UtcSeconds> since) {
  const auto id = part.find("id");
  if (id == part.end() || !id->is_number_integer() || id->get<std::int64_t>() == 0) {
    return std::nullopt;
  }
  observe::HeldEvent event;
  event.id = id->get<std::int64_t>();
  event.since = wallClock(since);
  if (const auto at = part.find("description"); at != part.end() && at->is_string()) {
    event.error = at->get<std::string>();
  }
  return event;
}

StatusOfStream readStatus(const location::Location& loc, Direction direction) {
  const bool local = direction == Direction::kLocal;
  const location::StatusTimes times =
      local ? loc.StatusFile().SentTimes() : loc.StatusFile().ReceivedTimes();
  StatusOfStream stream;
  stream.lastSuccess = wallClock(times.lastSuccess);
  const std::int64_t id =
      local ? loc.StatusFile().GetLastFailProcessedID() : loc.StatusFile().GetLastFailReceivedID();
  if (id == 0 && !times.lastSkipped) return stream;
  const nlohmann::json document = loc.StatusFile().GetJSON();
  const nlohmann::json half = document.value(statusHalf(direction), nlohmann::json::object());
  stream.lastSkipped =
      statusEvent(half.value("skipped", nlohmann::json::object()), times.lastSkipped);
  if (id == 0) return stream;
  observe::HeldEvent held;
  if (auto failure =
          statusEvent(half.value("failure", nlohmann::json::object()), times.failingSince)) {
    held = std::move(*failure);
  }
  held.id = id;
  held.since = wallClock(times.failingSince);
  stream.held = std::move(held);
  return stream;
}

std::optional<observe::WallClock::time_point> seconds(std::int64_t milliseconds) {
  if (milliseconds == 0) return std::nullopt;
  return observe::FromMilliseconds(milliseconds);
}

// The number of local events not yet applied and the oldest of them; an error when MySQL does
// not answer by `deadline`.
void readQueue(const location::Location& loc, const std::shared_ptr<QueueRead>& read,
               std::chrono::steady_clock::time_point deadline,
               observe::LocationSnapshot& snapshot) {
  if (read == nullptr) {
    snapshot.mysqlError = "sin conexion con MySQL";
    return;
  }
  QueueFigures figures = read->WaitUntil(deadline);
  if (figures.error) {
    (figures.connectionRefused ? snapshot.mysqlConnections : snapshot.mysqlError) =
        std::move(figures.error);
    return;
  }
  snapshot.queueDepth = figures.depth;
  // An event queued before this run started has no known time: its age is left out.
  if (figures.oldestId != 0) snapshot.oldestQueuedAt = loc.Metrics().QueuedAt(figures.oldestId);
}

std::shared_ptr<QueueRead> startQueueRead(const location::Location& loc) {
  return loc.Queue().DB == nullptr ? nullptr : QueueRead::Of(loc.Queue());
}

std::chrono::steady_clock::time_point queueDeadline() {
  return std::chrono::steady_clock::now() + kQueueReadLimit;
}

observe::LocationSnapshot snapshotWith(const std::string& apiKey, const location::Location& loc,
                                       const std::shared_ptr<QueueRead>& read,
                                       std::chrono::steady_clock::time_point deadline) {
  const observe::LocationMetrics& metrics = loc.Metrics();
  observe::LocationSnapshot snapshot;
  snapshot.name = loc.Name();
  snapshot.maskedApiKey = MaskApiKey(apiKey);
  snapshot.actionKey = apiKey;
  snapshot.taken = observe::WallClock::now();
  for (const Direction direction : observe::kDirections) {
    const observe::DirectionCounters& counters = metrics.Counters(direction);
    observe::DirectionSnapshot& stream = snapshot.directions[static_cast<std::size_t>(direction)];
    stream.received = counters.received.load(std::memory_order_relaxed);
    stream.applied = counters.applied.load(std::memory_order_relaxed);
    stream.failed = counters.failed.load(std::memory_order_relaxed);
    stream.skipped = counters.skipped.load(std::memory_order_relaxed);
    StatusOfStream status = readStatus(loc, direction);
    // The run's own time is finer than the file's whole seconds; the file's covers a restart.
    stream.lastSuccess = seconds(counters.lastSuccess.load(std::memory_order_relaxed));
    if (!stream.lastSuccess) stream.lastSuccess = status.lastSuccess;
    stream.failingSince = seconds(counters.failingSince.load(std::memory_order_relaxed));
    stream.held = std::move(status.held);
    stream.lastSkipped = std::move(status.lastSkipped);
  }
  snapshot.sent = metrics.SentCount();
  readQueue(loc, read, deadline, snapshot);
  // A pool whose last try to connect found no connection to be had.
  for (const auto* pool : {loc.Queue().DB.get(), loc.Queue().Intake.get()}) {
    if (pool == nullptr || snapshot.mysqlConnections) continue;
    if (std::string refusal = pool->Stats().refusal; !refusal.empty()) {
      snapshot.mysqlConnections = std::move(refusal);
    }
  }
  snapshot.centralSilentSince = metrics.CentralSilentSince();
  snapshot.statusFileError = loc.StatusFile().WriteError();
  snapshot.pluginCalls = metrics.Plugin().calls.load(std::memory_order_relaxed);
  snapshot.pluginFailures = metrics.Plugin().failures.load(std::memory_order_relaxed);
  snapshot.pluginRestarts = metrics.Plugin().restarts.load(std::memory_order_relaxed);
  snapshot.mysqlStatements = metrics.MySqlStatements()->Snapshot();
  snapshot.dbfStatements = metrics.DbfStatements()->Snapshot();
  const observe::DbfMends& mends = *metrics.DbfTableMends();
  snapshot.dbfJournalsRecovered = mends.JournalsRecovered();
  snapshot.dbfIndexesRebuilt = mends.IndexesRebuilt();
  if (auto last = mends.Last()) {
    snapshot.lastDbfMendAt = last->when;
    snapshot.lastDbfMend = std::move(last->what);
  }
  snapshot.appliedPerMinute = metrics.AppliedLastHour(snapshot.taken);
  return snapshot;
}

}  // namespace

observe::LocationSnapshot TakeSnapshot(const std::string& apiKey, const location::Location& loc) {
  return snapshotWith(apiKey, loc, startQueueRead(loc), queueDeadline());
}

namespace {

void sortByName(std::vector<observe::LocationSnapshot>& snapshots) {
  std::stable_sort(snapshots.begin(), snapshots.end(),
                   [](const auto& a, const auto& b) { return a.name < b.name; });
}

}  // namespace

std::vector<observe::LocationSnapshot> TakeSnapshots(const LocationRegistry& locations) {
  // Every location's read starts at once and all end by one deadline: a MySQL that hangs (for
  // all of them, it is one server) costs the views one limit, not one per location.
  const auto entries = locations.Entries();
  std::vector<std::shared_ptr<QueueRead>> reads;
  for (const auto& entry : entries) reads.push_back(startQueueRead(*entry.second));
  const auto deadline = queueDeadline();
  std::vector<observe::LocationSnapshot> snapshots;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    snapshots.push_back(snapshotWith(entries[i].first, *entries[i].second, reads[i], deadline));
  }
  sortByName(snapshots);
  return snapshots;
}

std::vector<observe::LocationSnapshot> TakeConfiguredSnapshots(const LocationRegistry& locations,
                                                               const config& configured) {
  std::vector<observe::LocationSnapshot> snapshots = TakeSnapshots(locations);
  std::set<std::string> seen;
  for (const CIA& cia : configured.CIAS) {
    // A key that stands in two entries is one location here, as in the registry.
    if (!seen.insert(cia.ApiKey).second || locations.Find(cia.ApiKey) != nullptr) continue;
    observe::LocationSnapshot idle;
    idle.name = cia.Name;
    idle.maskedApiKey = MaskApiKey(cia.ApiKey);
    idle.running = false;
    idle.taken = observe::WallClock::now();
    snapshots.push_back(std::move(idle));
  }
  sortByName(snapshots);
  return snapshots;
}

std::optional<HeldDocument> HeldEventOf(const location::Location& loc, Direction direction) {
  auto held = readStatus(loc, direction).held;
  if (!held) return std::nullopt;
  HeldDocument found{*held, loc.Metrics().HeldDocument(direction, held->id)};
  if (!found.document && direction == Direction::kLocal && loc.Queue().DB != nullptr) {
    if (auto document = loc.Queue().GetEventDocument(held->id))
      found.document = std::move(*document);
  }
  return found;
}

}  // namespace qivo::app

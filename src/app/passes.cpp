#include "app/passes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "app/locations.hpp"
#include "location/events.hpp"
#include "utils/log.hpp"
#include "utils/sha256.hpp"

namespace qivo::app {

using location::Location;

static void print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

static void postStatus(Location& loc) { (void)loc.Trelvos.PostStatus(loc.Status.GetJSON()); }

// One half of the status document: the local events' ("sent") or the remote events'
// ("received").
struct StatusHalf {
  std::int64_t (location::status::*lastFail)() const;
  void (*setFailure)(location::status&, std::int64_t, std::string_view);
  observe::Direction direction;
};
static constexpr StatusHalf kSentHalf{
    &location::status::GetLastFailProcessedID,
    [](location::status& status, std::int64_t id, std::string_view text) {
      status.SetSentFailure(id, text);
    },
    observe::Direction::kLocal};
static constexpr StatusHalf kReceivedHalf{
    &location::status::GetLastFailReceivedID,
    [](location::status& status, std::int64_t id, std::string_view text) {
      status.SetReceivedFailure(id, text);
    },
    observe::Direction::kRemote};

// The failure of an event that could not be applied: "<store>: <cause> eventID: <id>", recorded
// and posted the first time only, logged every time. The metrics keep its `document` for the view
// of the held event.
static void eventFailed(Location& loc, const StatusHalf& half, std::string_view store,
                        std::int64_t id, std::string_view document, const utils::Error& cause) {
  const utils::Error message(fmt::format("{}: {} eventID: {}", store, cause.message(), id));
  loc.Metrics->Failed(half.direction, id, document);
  if ((loc.Status.*half.lastFail)() != id) {
    half.setFailure(loc.Status, id, message.message());
    postStatus(loc);
  }
  utils::CtlError(message, "qivo::server.eventFailed");
}

// Whether the status file can be written (written again if the last write failed): a pass moves
// no event while it cannot.
static bool statusWritable(Location& loc) { return loc.Status.Writable().has_value(); }

// The status file written durably before the status goes to the central service (end of a page
// or batch): false when it cannot be written, which holds the stream until it can.
static bool statusSynced(Location& loc) {
  if (auto synced = loc.Status.Sync(); !synced) return false;
  postStatus(loc);
  return true;
}

// After an event succeeded: a failure still on record is cleared and the status posted.
static void failureCleared(Location& loc, const StatusHalf& half) {
  if ((loc.Status.*half.lastFail)() != 0) {
    half.setFailure(loc.Status, 0, "");
    postStatus(loc);
  }
}

// The document as the appliers get it: the one read at the start of the event, unless the plugin
// changed its bytes; then the applier reads the plugin's document itself.
struct ForAppliers {
  const location::EventXML& parsed;
  const std::string* changed;  // the plugin's document when it differs, else null

  template <class Side, class... Progress>
  [[nodiscard]] utils::Status ApplyTo(Side& side, const plugin::TipoProcesamiento& tipo,
                                      Progress&... progress) const {
    return changed == nullptr ? side.ProcessEvent(parsed, tipo, progress...)
                              : side.ProcessEvent(*changed, tipo, progress...);
  }
};

// The read position advanced past remote event `id`, which every step has taken. False when the
// status file cannot be written: the stream is held there until it can.
static bool remoteEventDone(Location& loc, std::int64_t id) {
  loc.Trelvos.LastID = std::to_string(id);
  loc.Status.SetReceivedSuccess(id);
  failureCleared(loc, kReceivedHalf);
  return !loc.Status.WriteError();
}

// One store's step of an event: its applier, then the plugin told. A failure of either ends the
// event; `failed` records it under the store's label ("MYSQL" or "ODBC").
template <class Apply, class Tell, class Failed>
static bool storeStep(Apply&& apply, Tell&& tell, Failed&& failed) {
  if (auto applied = apply(); !applied) {
    failed(applied.error());
    return false;
  }
  if (auto told = tell(); !told) {
    failed(told.error());
    return false;
  }
  return true;
}

static void logProcessed(const Location& loc, std::string_view tipo, std::int64_t id,
                         const location::EventXML& parsed,
                         std::chrono::steady_clock::time_point startSteady) {
  const auto duration = std::chrono::steady_clock::now() - startSteady;
  utils::LogInfoEvent(loc.Name, tipo, std::to_string(id), parsed.Type, parsed.Ref,
                      EventTimeOf(parsed.Time), std::chrono::system_clock::now(),
                      std::chrono::duration_cast<std::chrono::nanoseconds>(duration));
}

// The opening of every event: its document read once and passed through the plugin. A failure is
// logged under `modulo` and ends the pass; when the plugin is down (it died, hung or cannot be
// restarted) the event fails like one an applier refused, under "PLUGIN".
struct Filtered {
  location::EventXML parsed;
  plugin::EventPluginArgs args;  // the arguments of the plugin's calls, with the document as read
  std::string document;          // what the plugin made of it
};

static std::optional<Filtered> readAndFilter(Location& loc, const StatusHalf& half, std::int64_t id,
                                             std::string_view tipo, const std::string& xml,
                                             const char* modulo) {
  auto parsed = location::ParseEvent(xml);
  if (!parsed) {
    utils::CtlError(parsed.error(), modulo);
    return std::nullopt;
  }
  plugin::EventPluginArgs args{std::string(tipo), parsed->Type, xml};
  auto filtered = loc.EventPlugin->FilterEvent(args);
  if (!filtered) {
    if (filtered.error().kind() == utils::ErrorKind::kPluginDown) {
      eventFailed(loc, half, "PLUGIN", id, xml, filtered.error());
    } else {
      utils::CtlError(filtered.error(), modulo);
    }
    return std::nullopt;
  }
  return Filtered{std::move(*parsed), std::move(args), std::move(*filtered)};
}

// One event through the filter, MySQL, the plugin, the log and the queue; false ends the pass.
static bool processOne(Location& loc, const location::LocalEvent& event) {
  print(fmt::format("[{}] Procesando Evento Local: {}\n", loc.Name, event.ID));
  const auto startSteady = std::chrono::steady_clock::now();

  auto filtered = readAndFilter(loc, kSentHalf, event.ID, plugin::kProcesamientoLocal, event.XML,
                                "qivo::server.processOne");
  if (!filtered) return false;
  const location::EventXML& parsed = filtered->parsed;
  plugin::EventPluginArgs& args = filtered->args;
  // Here the plugin is told about the filtered document.
  const bool unchanged = filtered->document == event.XML;
  args.Evento = std::move(filtered->document);
  const ForAppliers forAppliers{parsed, unchanged ? nullptr : &args.Evento};

  // The processed mark commits with the event's effect: a crash leaves both or neither, so no
  // event is applied twice. A plugin refusing the outcome afterwards is reported as the event's
  // failure and ends the pass; the event stays applied and the next pass goes on after it.
  const location::PlannedStatement processed = location::MySqlSide::ProcessedMark(event.ID);
  if (!storeStep([&] { return forAppliers.ApplyTo(loc.MySQL, args.TipoProcesamiento, processed); },
                 [&] { return loc.EventPlugin->PostEventoMySql(args); },
                 [&](const utils::Error& cause) {
                   eventFailed(loc, kSentHalf, "MYSQL", event.ID, event.XML, cause);
                 })) {
    return false;
  }
  logProcessed(loc, plugin::kProcesamientoLocal, event.ID, parsed, startSteady);
  loc.Status.SetSentSuccess(event.ID);
  loc.Metrics->Applied(observe::Direction::kLocal);
  failureCleared(loc, kSentHalf);
  return true;
}

// One event of another site through the filter, MySQL, the plugin, the DBF tables, the plugin
// again, the log and the read position; false ends the pass. The plugin always gets the document
// as received; only the appliers get the filtered one. `applied` is the location's record of what
// the stream applied (MySqlSide::GetRemoteApplied), kept up to date here: an event below it
// passed every step before (a status file a power cut took back makes the pass meet it again)
// and is only counted; the event it names with the same document resumes after its MySQL
// transaction and the DBF actions recorded; any other document runs every step.
static bool processRemoteOne(Location& loc, const location::data& event,
                             location::RemoteApplied& applied) {
  print(fmt::format("[{}] Procesando Evento Remoto: {}\n", loc.Name, event.Id));
  if (event.Id < applied.Id) return remoteEventDone(loc, event.Id);
  // The held event, met again by every pass, was received once.
  if (loc.Metrics->Counters(observe::Direction::kRemote).lastFailedId != event.Id) {
    loc.Metrics->Received(observe::Direction::kRemote, 1);
  }
  const auto startSteady = std::chrono::steady_clock::now();

  auto filtered = readAndFilter(loc, kReceivedHalf, event.Id, plugin::kProcesamientoRemoto,
                                event.Info1, "qivo::server.processRemoteOne");
  if (!filtered) return false;
  const location::EventXML& parsed = filtered->parsed;
  const plugin::EventPluginArgs& args = filtered->args;
  const ForAppliers forAppliers{parsed,
                                filtered->document == event.Info1 ? nullptr : &filtered->document};

  const std::string digest = utils::Sha256Hex(filtered->document);
  const bool mysqlDone = applied.Id == event.Id && applied.Digest == digest;
  const auto failed = [&](std::string_view store) {
    return [&, store](const utils::Error& cause) {
      eventFailed(loc, kReceivedHalf, store, event.Id, event.Info1, cause);
    };
  };
  const auto applyToMySql = [&]() -> utils::Status {
    if (mysqlDone) return {};
    const location::PlannedStatement mark =
        location::MySqlSide::RemoteAppliedMark(event.Id, digest);
    auto done = forAppliers.ApplyTo(loc.MySQL, args.TipoProcesamiento, mark);
    if (done) applied = location::RemoteApplied{event.Id, digest};
    return done;
  };
  // Only the event the record names resumes its DBF actions; any other starts at the first.
  location::DbfProgress dbf{
      mysqlDone ? static_cast<std::size_t>(std::max<std::int64_t>(0, applied.DbfDone)) : 0,
      mysqlDone ? applied.DbfRecords : -1, [&](const location::DbfProgress& now) {
        location::RemoteApplied next = applied;
        next.DbfDone = static_cast<std::int64_t>(now.actionsDone);
        next.DbfRecords = now.recordsBeforeAppend;
        auto kept = loc.MySQL.SetRemoteDbfProgress(next);
        if (kept) applied = next;
        return kept;
      }};
  if (!storeStep(
          applyToMySql, [&] { return loc.EventPlugin->PostEventoMySql(args); }, failed("MYSQL")) ||
      !storeStep([&] { return forAppliers.ApplyTo(loc.ODBC, args.TipoProcesamiento, dbf); },
                 [&] { return loc.EventPlugin->PostEventoODBC(args); }, failed("ODBC"))) {
    return false;
  }
  logProcessed(loc, plugin::kProcesamientoRemoto, event.Id, parsed, startSteady);
  loc.Metrics->Applied(observe::Direction::kRemote);
  return remoteEventDone(loc, event.Id);
}

// A pass that reached its store ends well even when an event failed: that event holds the
// stream and is reported as such.
void ProcessLocalEvents(Location& loc) {
  for (;;) {
    auto batch = loc.MySQL.GetNotProcessedEvents();
    if (!batch) {
      utils::CtlError(batch.error(), "qivo::server.ProcessLocalEvents");
      loc.Metrics->PassEnded(observe::Direction::kLocal, false);
      return;
    }
    loc.Metrics->PassEnded(observe::Direction::kLocal, true);
    if (batch->empty()) return;
    for (const location::LocalEvent& event : *batch) {
      if (!statusWritable(loc) || !processOne(loc, event)) {
        (void)loc.Status.Sync();
        return;
      }
    }
    loc.Status.SetSentFailure(0, "");
    if (!statusSynced(loc)) return;
  }
}

void SyncSend(Location& loc) {
  for (;;) {
    auto batch = loc.MySQL.GetEventsToSend();
    if (!batch) {
      utils::CtlError(batch.error(), "qivo::server.SyncSend");
      return;
    }
    if (batch->empty()) return;
    for (const location::LocalEvent& event : *batch) {
      print(fmt::format("[{}] Enviando Evento Local: {}\n", loc.Name, event.ID));
      auto sent = loc.Trelvos.PostEvent(event.XML);
      loc.Metrics->CentralAnswered(sent.has_value());
      if (!sent) {
        utils::CtlError(sent.error(), "qivo::server.SyncSend");
        return;
      }
      loc.Metrics->Sent();
      if (auto marked = loc.MySQL.MarkEventAsSent(event.ID); !marked) {
        utils::CtlError(marked.error(), "qivo::server.SyncSend");
        return;
      }
    }
  }
}

void ProcesRemoteEvents(Location& loc) {
  if (!statusWritable(loc)) return;
  auto applied = loc.MySQL.GetRemoteApplied();
  if (!applied) {
    utils::CtlError(applied.error(), "qivo::server.ProcesRemoteEvents");
    loc.Metrics->PassEnded(observe::Direction::kRemote, false);
    return;
  }
  for (;;) {
    auto page = loc.Trelvos.GetEvents();
    loc.Metrics->CentralAnswered(page.has_value());
    loc.Metrics->PassEnded(observe::Direction::kRemote, page.has_value());
    if (!page) {
      utils::CtlError(page.error(), "qivo::server.ProcesRemoteEvents");
      return;
    }
    if (page->Data.empty()) return;
    for (const location::data& event : page->Data) {
      if (!statusWritable(loc) || !processRemoteOne(loc, event, *applied)) {
        (void)loc.Status.Sync();
        return;
      }
    }
    loc.Status.SetReceivedFailure(0, "");
    if (!statusSynced(loc)) return;
  }
}

// Runs `pass` in the calling task under the busy-flag protocol and the recovery guard.
static void runNow(const std::string& apikey, utils::BusyFlag Location::*flag,
                   void (*pass)(Location&)) {
  utils::RecoverError([&] {
    const auto loc = Locations().Find(apikey);
    if (loc == nullptr) return;
    utils::BusyFlag& busy = (*loc).*flag;
    if (!busy.TryAcquire()) return;
    utils::BusyGuard guard(busy);
    pass(*loc);
  });
}

static bool startLater(const std::string& apikey, utils::BusyFlag Location::*flag,
                       void (*pass)(Location&)) {
  auto loc = Locations().Find(apikey);
  if (loc == nullptr) return false;
  // The task keeps the record (and so its flag) alive until it ends, also when the location is
  // removed or replaced meanwhile.
  return utils::StartPass((*loc).*flag, utils::Passes(), [loc, pass] { pass(*loc); });
}

utils::UtcSeconds EventTimeOf(const std::string& time) {
  auto parsed = location::ParseEventTime(time);
  if (!parsed) return utils::kZeroTime;
  using namespace std::chrono;
  const sys_days day = year{parsed->year} / month{static_cast<unsigned>(parsed->month)} /
                       std::chrono::day{static_cast<unsigned>(parsed->day)};
  return day + hours{parsed->hour} + minutes{parsed->minute} + seconds{parsed->second};
}

void ProcessLocalEvents(const std::string& apikey) {
  runNow(apikey, &Location::ProcLocalBusy, ProcessLocalEvents);
}

void SyncSend(const std::string& apikey) { runNow(apikey, &Location::SyncSendBusy, SyncSend); }

void ProcesRemoteEvents(const std::string& apikey) {
  runNow(apikey, &Location::ProcRemoteBusy, ProcesRemoteEvents);
}

bool StartProcesRemoteEvents(const std::string& apikey) {
  return startLater(apikey, &Location::ProcRemoteBusy, ProcesRemoteEvents);
}

bool StartProcessLocalEvents(const std::string& apikey) {
  return startLater(apikey, &Location::ProcLocalBusy, ProcessLocalEvents);
}

bool StartSyncSend(const std::string& apikey) {
  return startLater(apikey, &Location::SyncSendBusy, SyncSend);
}

}  // namespace qivo::app

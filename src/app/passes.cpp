#include "app/passes.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "location/events.hpp"
#include "utils/log.hpp"
#include "utils/settings.hpp"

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
// and posted the first time only, logged every time. A remote event also keeps, beside its
// failure, what it left applied (`applied`), updated whenever a retry got further, so that no
// retry applies it again, not even after a restart. The metrics keep its `document` for the view
// of the held event.
static void eventFailed(Location& loc, const StatusHalf& half, std::string_view store,
                        std::int64_t id, std::string_view document, const utils::Error& cause,
                        const location::AppliedSoFar* applied = nullptr) {
  const utils::Error message(fmt::format("{}: {} eventID: {}", store, cause.message(), id));
  // No connection to be had says nothing of the event: it is tried again by the next pass and
  // holds nothing meanwhile.
  if (cause.kind() == utils::ErrorKind::kTooManyConns) {
    utils::CtlError(message, "qivo::server.eventFailed");
    return;
  }
  loc.Metrics->Failed(half.direction, id, document);
  if ((loc.Status.*half.lastFail)() != id) {
    if (applied != nullptr) {
      loc.Status.SetReceivedFailure(id, message.message(), *applied);
    } else {
      half.setFailure(loc.Status, id, message.message());
    }
    postStatus(loc);
  } else if (applied != nullptr && *applied != loc.Status.GetReceivedApplied()) {
    loc.Status.SetReceivedApplied(*applied);
  }
  utils::CtlError(message, "qivo::server.eventFailed");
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

  if (!storeStep([&] { return forAppliers.ApplyTo(loc.MySQL, args.TipoProcesamiento); },
                 [&] { return loc.EventPlugin->PostEventoMySql(args); },
                 [&](const utils::Error& cause) {
                   eventFailed(loc, kSentHalf, "MYSQL", event.ID, event.XML, cause);
                 })) {
    return false;
  }
  logProcessed(loc, plugin::kProcesamientoLocal, event.ID, parsed, startSteady);

  if (auto marked = loc.MySQL.MarkEventAsProcessed(event.ID); !marked) {
    utils::CtlError(marked.error(), "qivo::server.processOne");
    return false;
  }
  loc.Status.SetSentSuccess(event.ID);
  loc.Metrics->Applied(observe::Direction::kLocal);
  failureCleared(loc, kSentHalf);
  return true;
}

// One event of another site through the filter, MySQL, the plugin, the DBF tables, the plugin
// again, the log and the read position; false ends the pass. The plugin always gets the document
// as received; only the appliers get the filtered one.
static bool processRemoteOne(Location& loc, const location::data& event) {
  print(fmt::format("[{}] Procesando Evento Remoto: {}\n", loc.Name, event.Id));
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

  // A retry of the held event goes on after what its earlier tries applied.
  location::AppliedSoFar applied;
  if (loc.Status.GetLastFailReceivedID() == event.Id) applied = loc.Status.GetReceivedApplied();
  location::DbfProgress dbf{static_cast<std::size_t>(applied.DbfActions)};
  const auto failed = [&](std::string_view store) {
    return [&, store](const utils::Error& cause) {
      applied.DbfActions = static_cast<std::int64_t>(dbf.actionsDone);
      eventFailed(loc, kReceivedHalf, store, event.Id, event.Info1, cause, &applied);
    };
  };
  const auto applyToMySql = [&]() -> utils::Status {
    if (applied.MySql) return {};
    auto done = forAppliers.ApplyTo(loc.MySQL, args.TipoProcesamiento);
    applied.MySql = done.has_value();
    return done;
  };
  if (!storeStep(
          applyToMySql, [&] { return loc.EventPlugin->PostEventoMySql(args); }, failed("MYSQL")) ||
      !storeStep([&] { return forAppliers.ApplyTo(loc.ODBC, args.TipoProcesamiento, dbf); },
                 [&] { return loc.EventPlugin->PostEventoODBC(args); }, failed("ODBC"))) {
    return false;
  }
  logProcessed(loc, plugin::kProcesamientoRemoto, event.Id, parsed, startSteady);

  loc.Trelvos.LastID = std::to_string(event.Id);
  loc.Status.SetReceivedSuccess(event.Id);
  loc.Metrics->Applied(observe::Direction::kRemote);
  failureCleared(loc, kReceivedHalf);
  return true;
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
      if (!processOne(loc, event)) return;
    }
    loc.Status.SetSentFailure(0, "");
    postStatus(loc);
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
      if (!processRemoteOne(loc, event)) return;
    }
    loc.Status.SetReceivedFailure(0, "");
    postStatus(loc);
  }
}

// Runs `pass` in the calling task under the busy-flag protocol and the recovery guard.
static bool runNow(Location& loc, utils::BusyFlag Location::*flag, void (*pass)(Location&)) {
  utils::BusyFlag& busy = loc.*flag;
  if (!busy.TryAcquire()) return false;
  utils::BusyGuard guard(busy);
  utils::RecoverError([&] { pass(loc); });
  return true;
}

static bool startLater(utils::TaskGroup& tasks, const std::shared_ptr<Location>& loc,
                       utils::BusyFlag Location::*flag, void (*pass)(Location&)) {
  if (loc == nullptr) return false;
  return utils::StartPass((*loc).*flag, tasks, [loc, pass] { pass(*loc); });
}

utils::UtcSeconds EventTimeOf(const std::string& time) {
  auto parsed = location::ParseEventTime(time);
  if (!parsed) return utils::kZeroTime;
  using namespace std::chrono;
  const sys_days day = year{parsed->year} / month{static_cast<unsigned>(parsed->month)} /
                       std::chrono::day{static_cast<unsigned>(parsed->day)};
  return day + hours{parsed->hour} + minutes{parsed->minute} + seconds{parsed->second};
}

bool RunLocalPass(Location& loc) {
  return runNow(loc, &Location::ProcLocalBusy, ProcessLocalEvents);
}

bool RunSendPass(Location& loc) { return runNow(loc, &Location::SyncSendBusy, SyncSend); }

bool RunRemotePass(Location& loc) {
  return runNow(loc, &Location::ProcRemoteBusy, ProcesRemoteEvents);
}

// How long a runner woken by a request waits for more to join its pass: some milliseconds, so
// that a trickle of posts makes passes of several events (each pass reads the queue, and ends by
// recording and posting the status) while no event waits noticeably.
static std::chrono::milliseconds gatherSetting() {
  return std::chrono::milliseconds(
      utils::CountSetting("QIVOSYNC_PASS_GATHER_MS", 10, 0, 1000, "qivo::app.PassStarter"));
}

static bool batchingSetting() {
  const char* setting = std::getenv("QIVOSYNC_PASS_BATCHING");
  return setting == nullptr || std::string_view(setting) != "0";
}

PassStarter::PassStarter(utils::TaskGroup& tasks)
    : tasks_(tasks), batched_(batchingSetting()), gather_(gatherSetting()) {}

PassStarter::~PassStarter() {
  std::map<const Location*, Runners> runners;
  {
    const std::lock_guard lock(mutex_);
    runners.swap(runners_);
  }
  // Destroyed outside the lock: a runner's pass that ends meanwhile may still start another.
}

PassStarter::Runners& PassStarter::runnersOf(const std::shared_ptr<Location>& loc) {
  std::vector<Runners> gone;
  const std::lock_guard lock(mutex_);
  for (auto it = runners_.begin(); it != runners_.end();) {
    if (it->second.local->Expired()) {
      gone.push_back(std::move(it->second));
      it = runners_.erase(it);
    } else {
      ++it;
    }
  }
  auto [at, made] = runners_.try_emplace(loc.get());
  if (made) {
    const std::weak_ptr<Location> weak = loc;
    const auto make = [&](utils::BusyFlag Location::*flag, PassRunner::Pass pass,
                          std::function<void(const std::shared_ptr<Location>&)> after) {
      return std::make_unique<PassRunner>(weak, flag, pass, tasks_, gather_, std::move(after));
    };
    at->second.local =
        make(&Location::ProcLocalBusy, ProcessLocalEvents,
             [this](const std::shared_ptr<Location>& l) { (void)runnersOf(l).send->Request(); });
    at->second.send = make(&Location::SyncSendBusy, SyncSend, nullptr);
    at->second.remote = make(&Location::ProcRemoteBusy, ProcesRemoteEvents, nullptr);
  }
  // The runners of locations that are gone end their threads after the lock is released (`gone`
  // outlives `lock`), since their last passes may still ask for another one.
  return at->second;
}

bool PassStarter::StartLocal(const std::shared_ptr<Location>& loc) {
  if (!batched_) return startLater(tasks_, loc, &Location::ProcLocalBusy, ProcessLocalEvents);
  return loc != nullptr && runnersOf(loc).local->Request();
}

bool PassStarter::StartSend(const std::shared_ptr<Location>& loc) {
  if (!batched_) return startLater(tasks_, loc, &Location::SyncSendBusy, SyncSend);
  if (loc == nullptr) return false;
  Runners& runners = runnersOf(loc);
  // A local pass asked for or running is followed by a sending pass anyway, which then also
  // finds what it applies.
  if (runners.send->RunsOutside()) return false;
  return runners.local->Pending() || runners.send->Request();
}

bool PassStarter::StartRemote(const std::shared_ptr<Location>& loc) {
  if (!batched_) return startLater(tasks_, loc, &Location::ProcRemoteBusy, ProcesRemoteEvents);
  return loc != nullptr && runnersOf(loc).remote->Request();
}

}  // namespace qivo::app

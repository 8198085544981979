#include "app/passes.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "app/locations.hpp"
#include "location/events.hpp"
#include "utils/log.hpp"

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
  void (location::status::*setFailure)(std::int64_t, std::string_view);
};
static constexpr StatusHalf kSentHalf{&location::status::GetLastFailProcessedID,
                                      &location::status::SetSentFailure};
static constexpr StatusHalf kReceivedHalf{&location::status::GetLastFailReceivedID,
                                          &location::status::SetReceivedFailure};

// The failure of an event that could not be applied: "<store>: <cause> eventID: <id>", recorded
// and posted the first time only, logged every time.
static void eventFailed(Location& loc, const StatusHalf& half, std::string_view store,
                        std::int64_t id, const utils::Error& cause) {
  const utils::Error message(fmt::format("{}: {} eventID: {}", store, cause.message(), id));
  if ((loc.Status.*half.lastFail)() != id) {
    (loc.Status.*half.setFailure)(id, message.message());
    postStatus(loc);
  }
  utils::CtlError(message, "qivo::server.eventFailed");
}

// After an event succeeded: a failure still on record is cleared and the status posted.
static void failureCleared(Location& loc, const StatusHalf& half) {
  if ((loc.Status.*half.lastFail)() != 0) {
    (loc.Status.*half.setFailure)(0, "");
    postStatus(loc);
  }
}

// The document as the appliers get it: the one read at the start of the event, unless the plugin
// changed its bytes; then the applier reads the plugin's document itself.
struct ForAppliers {
  const location::EventXML& parsed;
  const std::string* changed;  // the plugin's document when it differs, else null

  template <class Side>
  [[nodiscard]] utils::Status ApplyTo(Side& side, const plugin::TipoProcesamiento& tipo) const {
    return changed == nullptr ? side.ProcessEvent(parsed, tipo) : side.ProcessEvent(*changed, tipo);
  }
};

// One store's step of an event: its applier, then the plugin told. A failure of either is recorded
// under `store` ("MYSQL" or "ODBC") and ends the event.
template <class Apply, class Tell>
static bool storeStep(Location& loc, const StatusHalf& half, std::string_view store,
                      std::int64_t id, Apply&& apply, Tell&& tell) {
  if (auto applied = apply(); !applied) {
    eventFailed(loc, half, store, id, applied.error());
    return false;
  }
  if (auto told = tell(); !told) {
    eventFailed(loc, half, store, id, told.error());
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

// One event through the filter, MySQL, the plugin, the log and the queue; false ends the pass.
static bool processOne(Location& loc, const location::LocalEvent& event) {
  print(fmt::format("[{}] Procesando Evento Local: {}\n", loc.Name, event.ID));
  const auto startSteady = std::chrono::steady_clock::now();

  auto parsed = location::ParseEvent(event.XML);
  if (!parsed) {
    utils::CtlError(parsed.error(), "qivo::server.processOne");
    return false;
  }
  plugin::EventPluginArgs args{std::string(plugin::kProcesamientoLocal), parsed->Type, event.XML};
  auto filtered = loc.EventPlugin->FilterEvent(args);
  if (!filtered) {
    utils::CtlError(filtered.error(), "qivo::server.processOne");
    return false;
  }
  // Here the plugin is told about the filtered document.
  const bool unchanged = *filtered == event.XML;
  args.Evento = std::move(*filtered);
  const ForAppliers forAppliers{*parsed, unchanged ? nullptr : &args.Evento};

  if (!storeStep(
          loc, kSentHalf, "MYSQL", event.ID,
          [&] { return forAppliers.ApplyTo(loc.MySQL, args.TipoProcesamiento); },
          [&] { return loc.EventPlugin->PostEventoMySql(args); })) {
    return false;
  }
  logProcessed(loc, plugin::kProcesamientoLocal, event.ID, *parsed, startSteady);

  if (auto marked = loc.MySQL.MarkEventAsProcessed(event.ID); !marked) {
    utils::CtlError(marked.error(), "qivo::server.processOne");
    return false;
  }
  loc.Status.SetSentSuccess(event.ID);
  failureCleared(loc, kSentHalf);
  return true;
}

// One event of another site through the filter, MySQL, the plugin, the DBF tables, the plugin
// again, the log and the read position; false ends the pass. The plugin always gets the document
// as received; only the appliers get the filtered one.
static bool processRemoteOne(Location& loc, const location::data& event) {
  print(fmt::format("[{}] Procesando Evento Remoto: {}\n", loc.Name, event.Id));
  const auto startSteady = std::chrono::steady_clock::now();

  auto parsed = location::ParseEvent(event.Info1);
  if (!parsed) {
    utils::CtlError(parsed.error(), "qivo::server.processRemoteOne");
    return false;
  }
  const plugin::EventPluginArgs args{std::string(plugin::kProcesamientoRemoto), parsed->Type,
                                     event.Info1};
  auto filtered = loc.EventPlugin->FilterEvent(args);
  if (!filtered) {
    utils::CtlError(filtered.error(), "qivo::server.processRemoteOne");
    return false;
  }
  const ForAppliers forAppliers{*parsed, *filtered == event.Info1 ? nullptr : &*filtered};

  if (!storeStep(
          loc, kReceivedHalf, "MYSQL", event.Id,
          [&] { return forAppliers.ApplyTo(loc.MySQL, args.TipoProcesamiento); },
          [&] { return loc.EventPlugin->PostEventoMySql(args); }) ||
      !storeStep(
          loc, kReceivedHalf, "ODBC", event.Id,
          [&] { return forAppliers.ApplyTo(loc.ODBC, args.TipoProcesamiento); },
          [&] { return loc.EventPlugin->PostEventoODBC(args); })) {
    return false;
  }
  logProcessed(loc, plugin::kProcesamientoRemoto, event.Id, *parsed, startSteady);

  loc.Trelvos.LastID = std::to_string(event.Id);
  loc.Status.SetReceivedSuccess(event.Id);
  failureCleared(loc, kReceivedHalf);
  return true;
}

void ProcessLocalEvents(Location& loc) {
  for (;;) {
    auto batch = loc.MySQL.GetNotProcessedEvents();
    if (!batch) {
      utils::CtlError(batch.error(), "qivo::server.ProcessLocalEvents");
      return;
    }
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
    auto lastFail = loc.MySQL.GetLastEventIDFail();
    if (!lastFail) {
      utils::CtlError(lastFail.error(), "qivo::server.SyncSend");
      return;
    }
    auto batch = *lastFail != 0 ? loc.MySQL.GetNotSentEventsBeforeFail(*lastFail)
                                : loc.MySQL.GetAllNotSentEvents();
    if (!batch) {
      utils::CtlError(batch.error(), "qivo::server.SyncSend");
      return;
    }
    if (batch->empty()) return;
    for (const location::LocalEvent& event : *batch) {
      print(fmt::format("[{}] Enviando Evento Local: {}\n", loc.Name, event.ID));
      if (auto sent = loc.Trelvos.PostEvent(event.XML); !sent) {
        utils::CtlError(sent.error(), "qivo::server.SyncSend");
        return;
      }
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

#include "server/routines.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "app/locations.hpp"
#include "location/events.hpp"
#include "utils/log.hpp"

namespace qivo::server {

using location::Location;

// The helpers have internal linkage but live in this namespace, not an anonymous one, so that
// the error log names them as "qivo::server.<name>".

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
  utils::CtlError(message);
}

// After an event succeeded: a failure still on record is cleared and the status posted.
static void failureCleared(Location& loc, const StatusHalf& half) {
  if ((loc.Status.*half.lastFail)() != 0) {
    (loc.Status.*half.setFailure)(0, "");
    postStatus(loc);
  }
}

// One event through the filter, MySQL, the plugin, the log and the queue; false ends the pass.
static bool processOne(Location& loc, const location::LocalEvent& event) {
  print(fmt::format("[{}] Procesando Evento Local: {}\n", loc.Name, event.ID));
  const auto startSteady = std::chrono::steady_clock::now();

  auto parsed = location::ParseEvent(event.XML);
  if (!parsed) {
    utils::CtlError(parsed.error());
    return false;
  }
  plugin::EventPluginArgs args{std::string(plugin::kProcesamientoLocal), parsed->Type, event.XML};
  auto filtered = loc.EventPlugin->FilterEvent(args);
  if (!filtered) {
    utils::CtlError(filtered.error());
    return false;
  }
  args.Evento = std::move(*filtered);

  if (auto applied = loc.MySQL.ProcessEvent(args.Evento, args.TipoProcesamiento); !applied) {
    eventFailed(loc, kSentHalf, "MYSQL", event.ID, applied.error());
    return false;
  }
  if (auto told = loc.EventPlugin->PostEventoMySql(args); !told) {
    eventFailed(loc, kSentHalf, "MYSQL", event.ID, told.error());
    return false;
  }
  const auto duration = std::chrono::steady_clock::now() - startSteady;
  utils::LogInfoEvent(loc.Name, plugin::kProcesamientoLocal, std::to_string(event.ID), parsed->Type,
                      parsed->Ref, EventTimeOf(parsed->Time), std::chrono::system_clock::now(),
                      std::chrono::duration_cast<std::chrono::nanoseconds>(duration));

  if (auto marked = loc.MySQL.MarkEventAsProcessed(event.ID); !marked) {
    utils::CtlError(marked.error());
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
    utils::CtlError(parsed.error());
    return false;
  }
  const plugin::EventPluginArgs args{std::string(plugin::kProcesamientoRemoto), parsed->Type,
                                     event.Info1};
  auto filtered = loc.EventPlugin->FilterEvent(args);
  if (!filtered) {
    utils::CtlError(filtered.error());
    return false;
  }

  if (auto applied = loc.MySQL.ProcessEvent(*filtered, args.TipoProcesamiento); !applied) {
    eventFailed(loc, kReceivedHalf, "MYSQL", event.Id, applied.error());
    return false;
  }
  if (auto told = loc.EventPlugin->PostEventoMySql(args); !told) {
    eventFailed(loc, kReceivedHalf, "MYSQL", event.Id, told.error());
    return false;
  }
  if (auto applied = loc.ODBC.ProcessEvent(*filtered, args.TipoProcesamiento); !applied) {
    eventFailed(loc, kReceivedHalf, "ODBC", event.Id, applied.error());
    return false;
  }
  if (auto told = loc.EventPlugin->PostEventoODBC(args); !told) {
    eventFailed(loc, kReceivedHalf, "ODBC", event.Id, told.error());
    return false;
  }
  const auto duration = std::chrono::steady_clock::now() - startSteady;
  utils::LogInfoEvent(loc.Name, plugin::kProcesamientoRemoto, std::to_string(event.Id),
                      parsed->Type, parsed->Ref, EventTimeOf(parsed->Time),
                      std::chrono::system_clock::now(),
                      std::chrono::duration_cast<std::chrono::nanoseconds>(duration));

  loc.Trelvos.LastID = std::to_string(event.Id);
  loc.Status.SetReceivedSuccess(event.Id);
  failureCleared(loc, kReceivedHalf);
  return true;
}

void ProcessLocalEvents(Location& loc) {
  for (;;) {
    auto batch = loc.MySQL.GetNotProcessedEvents();
    if (!batch) {
      utils::CtlError(batch.error());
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
      utils::CtlError(lastFail.error());
      return;
    }
    auto batch = *lastFail != 0 ? loc.MySQL.GetNotSentEventsBeforeFail(*lastFail)
                                : loc.MySQL.GetAllNotSentEvents();
    if (!batch) {
      utils::CtlError(batch.error());
      return;
    }
    if (batch->empty()) return;
    for (const location::LocalEvent& event : *batch) {
      print(fmt::format("[{}] Enviando Evento Local: {}\n", loc.Name, event.ID));
      if (auto sent = loc.Trelvos.PostEvent(event.XML); !sent) {
        utils::CtlError(sent.error());
        return;
      }
      if (auto marked = loc.MySQL.MarkEventAsSent(event.ID); !marked) {
        utils::CtlError(marked.error());
        return;
      }
    }
  }
}

void ProcesRemoteEvents(Location& loc) {
  for (;;) {
    auto page = loc.Trelvos.GetEvents();
    if (!page) {
      utils::CtlError(page.error());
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
    const auto loc = app::Locations().Find(apikey);
    if (loc == nullptr) return;
    utils::BusyFlag& busy = (*loc).*flag;
    if (!busy.TryAcquire()) return;
    utils::BusyGuard guard(busy);
    pass(*loc);
  });
}

static bool startLater(const std::string& apikey, utils::BusyFlag Location::*flag,
                       void (*pass)(Location&)) {
  auto loc = app::Locations().Find(apikey);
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

}  // namespace qivo::server

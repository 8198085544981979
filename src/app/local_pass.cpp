#include "app/local_pass.hpp"

#include <fmt/format.h>

#include <vector>

#include "utils/log.hpp"

namespace qivo::app {

void LocalPass::Run() {
  for (;;) {
    auto batch = queue_.GetNotProcessedEvents();
    if (!batch) {
      utils::CtlError(batch.error(), "qivo::server.ProcessLocalEvents");
      context_.metrics.PassEnded(observe::Direction::kLocal, false);
      return;
    }
    context_.metrics.PassEnded(observe::Direction::kLocal, true);
    if (batch->empty()) return;
    const bool shortPage = batch->size() < location::kQueuePage;
    const bool done = mode_.groups && shortPage ? processTogether(*batch) : processEach(*batch);
    if (!done) {
      (void)context_.status.Sync();
      return;
    }
    context_.status.SetSentFailure(0, "");
    if (!StatusSynced(context_, mode_.statusOwed == nullptr)) return;
    if (mode_.statusOwed != nullptr) mode_.statusOwed->store(true);
    if (shortPage && mode_.endsAtShortPage) return;
  }
}

bool LocalPass::processEach(std::span<location::LocalEvent> page) {
  for (location::LocalEvent& event : page) {
    if (!StatusWritable(context_)) return false;
    auto opened = open(event);
    if (!opened || !applyOne(*opened)) return false;
  }
  return true;
}

bool LocalPass::processTogether(std::span<location::LocalEvent> page) {
  // The page is opened up to the first event that cannot go, which ends the pass once what was
  // opened before it is applied.
  std::vector<Opened> ready;
  ready.reserve(page.size());
  std::optional<Opened> unreadable;  // opened, but the plugin's document does not read
  bool whole = true;
  for (location::LocalEvent& event : page) {
    auto opened = StatusWritable(context_) ? open(event) : std::nullopt;
    if (!opened) {
      whole = false;
      break;
    }
    if (!opened->filtered.ForAppliers()) {
      unreadable = std::move(opened);
      break;
    }
    ready.push_back(std::move(*opened));
  }
  std::vector<location::QueuedEvent> forApplier;
  forApplier.reserve(ready.size());
  for (const Opened& event : ready) {
    forApplier.push_back({*event.filtered.ForAppliers(), event.id});
  }
  if (!applyTogether(ready, forApplier)) return false;
  if (unreadable) {
    failed(*unreadable, unreadable->filtered.ForAppliers().error());
    return false;
  }
  return whole;
}

std::optional<LocalPass::Opened> LocalPass::open(location::LocalEvent& event) {
  PrintLine(fmt::format("[{}] Procesando Evento Local: {}\n", context_.name, event.ID));
  const auto start = std::chrono::steady_clock::now();
  auto filtered = ReadAndFilter(context_, StatusHalf::kSent, event.ID, plugin::kProcesamientoLocal,
                                std::move(event.XML), "qivo::server.processOne");
  if (!filtered) return std::nullopt;
  // From here the plugin is told about the filtered document (one that does not read never gets
  // that far: MySQL's step fails first).
  plugin::EventPluginArgs& args = filtered->args;
  if (filtered->changed && *filtered->changed) args.Evento = (*filtered->changed)->bytes;
  return Opened{event.ID, std::move(*filtered), start};
}

bool LocalPass::applyOne(Opened& event) {
  // The processed mark commits with the event's effect: a crash leaves both or neither, so no
  // event is applied twice. A plugin refusing the outcome afterwards is reported as the event's
  // failure and ends the pass; the event stays applied and the next pass goes on after it.
  const auto apply = [&]() -> utils::Status {
    auto forAppliers = event.filtered.ForAppliers();
    if (!forAppliers) return forAppliers.error();
    return mysql_.ProcessLocalEvent(**forAppliers, event.id);
  };
  if (!StoreStep(
          apply, [&] { return context_.plugin.PostEventoMySql(event.filtered.args); },
          [&](const utils::Error& cause) { failed(event, cause); })) {
    return false;
  }
  applied(event);
  return true;
}

// Only the built-in plugin is in use here, whose telling of an applied event does nothing: it is
// not called.
bool LocalPass::applyTogether(std::span<Opened> events,
                              std::span<const location::QueuedEvent> forApplier) {
  if (events.empty()) return true;
  if (events.size() == 1) return applyOne(events.front());
  auto failure = mysql_.ProcessLocalEvents(forApplier);
  if (!failure) {
    // The status records the last success only, so the group's last event stands for it.
    for (const Opened& event : events) logged(event);
    succeeded(events.back());
    return true;
  }
  if (failure->at == events.size()) {
    // Every event ran, the common end failed: each on its own, as ever.
    for (Opened& event : events) {
      if (!applyOne(event)) return false;
    }
    return true;
  }
  // The events before the failing one went through and are applied again; the failing one is
  // held with the failure it met.
  if (!applyTogether(events.first(failure->at), forApplier.first(failure->at))) return false;
  failed(events[failure->at], failure->error);
  return false;
}

void LocalPass::applied(const Opened& event) {
  logged(event);
  succeeded(event);
}

void LocalPass::logged(const Opened& event) {
  LogProcessed(context_, plugin::kProcesamientoLocal, event.id, event.filtered.received.document,
               event.start);
  context_.metrics.Applied(observe::Direction::kLocal);
}

void LocalPass::succeeded(const Opened& event) {
  context_.status.SetSentSuccess(event.id);
  FailureCleared(context_, StatusHalf::kSent);
}

void LocalPass::failed(const Opened& event, const utils::Error& cause) {
  EventFailed(context_, StatusHalf::kSent, "MYSQL", event.id, event.filtered.received.bytes, cause);
}

}  // namespace qivo::app

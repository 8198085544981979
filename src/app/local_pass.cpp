#include "app/local_pass.hpp"

#include <fmt/format.h>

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
    for (location::LocalEvent& event : *batch) {
      if (!StatusWritable(context_) || !processOne(event)) {
        (void)context_.status.Sync();
        return;
      }
    }
    context_.status.SetSentFailure(0, "");
    if (!StatusSynced(context_)) return;
  }
}

bool LocalPass::processOne(location::LocalEvent& event) {
  PrintLine(fmt::format("[{}] Procesando Evento Local: {}\n", context_.name, event.ID));
  const auto startSteady = std::chrono::steady_clock::now();

  auto filtered = ReadAndFilter(context_, StatusHalf::kSent, event.ID, plugin::kProcesamientoLocal,
                                std::move(event.XML), "qivo::server.processOne");
  if (!filtered) return false;
  // From here the plugin is told about the filtered document (one that does not read never gets
  // that far: MySQL's step fails first).
  plugin::EventPluginArgs& args = filtered->args;
  if (filtered->changed && *filtered->changed) args.Evento = (*filtered->changed)->bytes;
  const auto failed = [&](const utils::Error& cause) {
    EventFailed(context_, StatusHalf::kSent, "MYSQL", event.ID, filtered->received.bytes, cause);
  };
  // The processed mark commits with the event's effect: a crash leaves both or neither, so no
  // event is applied twice. A plugin refusing the outcome afterwards is reported as the event's
  // failure and ends the pass; the event stays applied and the next pass goes on after it.
  const auto apply = [&]() -> utils::Status {
    auto forAppliers = filtered->ForAppliers();
    if (!forAppliers) return forAppliers.error();
    return mysql_.ProcessLocalEvent(**forAppliers, event.ID);
  };
  if (!StoreStep(
          apply, [&] { return context_.plugin.PostEventoMySql(args); }, failed)) {
    return false;
  }
  LogProcessed(context_, plugin::kProcesamientoLocal, event.ID, filtered->received.document,
               startSteady);
  context_.status.SetSentSuccess(event.ID);
  context_.metrics.Applied(observe::Direction::kLocal);
  FailureCleared(context_, StatusHalf::kSent);
  return true;
}

}  // namespace qivo::app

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
    for (const location::LocalEvent& event : *batch) {
      if (!StatusWritable(context_) || !processOne(event)) {
        (void)context_.status.Sync();
        return;
      }
    }
    context_.status.SetSentFailure(0, "");
    if (!StatusSynced(context_)) return;
  }
}

bool LocalPass::processOne(const location::LocalEvent& event) {
  PrintLine(fmt::format("[{}] Procesando Evento Local: {}\n", context_.name, event.ID));
  const auto startSteady = std::chrono::steady_clock::now();

  auto filtered = ReadAndFilter(context_, StatusHalf::kSent, event.ID, plugin::kProcesamientoLocal,
                                event.XML, "qivo::server.processOne");
  if (!filtered) return false;
  // From here the plugin is told about the filtered document.
  plugin::EventPluginArgs& args = filtered->args;
  args.Evento = std::move(filtered->document);
  const auto failed = [&](const utils::Error& cause) {
    EventFailed(context_, StatusHalf::kSent, "MYSQL", event.ID, event.XML, cause);
  };
  // The processed mark commits with the event's effect: a crash leaves both or neither, so no
  // event is applied twice. A plugin refusing the outcome afterwards is reported as the event's
  // failure and ends the pass; the event stays applied and the next pass goes on after it.
  const auto apply = [&]() -> utils::Status {
    auto document = filtered->ForAppliers();
    if (!document) return document.error();
    return mysql_.ProcessLocalEvent(**document, args.TipoProcesamiento, event.ID);
  };
  if (!StoreStep(
          apply, [&] { return context_.plugin.PostEventoMySql(args); }, failed)) {
    return false;
  }
  LogProcessed(context_, plugin::kProcesamientoLocal, event.ID, filtered->parsed, startSteady);
  context_.status.SetSentSuccess(event.ID);
  context_.metrics.Applied(observe::Direction::kLocal);
  FailureCleared(context_, StatusHalf::kSent);
  return true;
}

}  // namespace qivo::app

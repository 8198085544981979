#include "app/remote_pass.hpp"

#include <fmt/format.h>

#include "utils/log.hpp"

namespace qivo::app {

void RemotePass::Run() {
  for (;;) {
    auto page = central_.GetEvents(position_.LastId());
    context_.metrics.CentralAnswered(page.has_value());
    context_.metrics.PassEnded(observe::Direction::kRemote, page.has_value());
    if (!page) {
      utils::CtlError(page.error(), "qivo::server.ProcesRemoteEvents");
      return;
    }
    if (page->Data.empty()) return;
    for (location::RemoteEvent& event : page->Data) {
      if (!processOne(event)) return;
    }
    context_.status.SetReceivedFailure(0, "");
    PostStatus(context_);
  }
}

bool RemotePass::processOne(location::RemoteEvent& event) {
  PrintLine(fmt::format("[{}] Procesando Evento Remoto: {}\n", context_.name, event.Id));
  // The held event, met again by every pass, was received once.
  if (context_.metrics.Counters(observe::Direction::kRemote).lastFailedId != event.Id) {
    context_.metrics.Received(observe::Direction::kRemote, 1);
  }
  const auto startSteady = std::chrono::steady_clock::now();

  auto filtered =
      ReadAndFilter(context_, StatusHalf::kReceived, event.Id, plugin::kProcesamientoRemoto,
                    std::move(event.Info1), "qivo::server.processRemoteOne");
  if (!filtered) return false;
  const plugin::EventPluginArgs& args = filtered->args;

  // A retry of the held event goes on after what its earlier tries applied.
  location::AppliedSoFar applied;
  if (context_.status.GetLastFailReceivedID() == event.Id) {
    applied = context_.status.GetReceivedApplied();
  }
  location::DbfProgress dbf{static_cast<std::size_t>(applied.DbfActions)};
  const auto failed = [&](std::string_view store) {
    return [&, store](const utils::Error& cause) {
      applied.DbfActions = static_cast<std::int64_t>(dbf.actionsDone);
      EventFailed(context_, StatusHalf::kReceived, store, event.Id, filtered->received.bytes, cause,
                  &applied);
    };
  };
  const auto forAppliers = filtered->ForAppliers();
  const auto applyToMySql = [&]() -> utils::Status {
    if (applied.MySql) return {};
    if (!forAppliers) return forAppliers.error();
    auto done = mysql_.ProcessEvent(**forAppliers);
    applied.MySql = done.has_value();
    return done;
  };
  const auto applyToDbf = [&]() -> utils::Status {
    if (!forAppliers) return forAppliers.error();
    return dbf_.ProcessEvent(**forAppliers, args.TipoProcesamiento, dbf);
  };
  if (!StoreStep(
          applyToMySql, [&] { return context_.plugin.PostEventoMySql(args); }, failed("MYSQL")) ||
      !StoreStep(
          applyToDbf, [&] { return context_.plugin.PostEventoODBC(args); }, failed("ODBC"))) {
    return false;
  }
  LogProcessed(context_, plugin::kProcesamientoRemoto, event.Id, filtered->received.document,
               startSteady);

  position_.MoveTo(event.Id);
  context_.status.SetReceivedSuccess(event.Id);
  context_.metrics.Applied(observe::Direction::kRemote);
  FailureCleared(context_, StatusHalf::kReceived);
  return true;
}

}  // namespace qivo::app

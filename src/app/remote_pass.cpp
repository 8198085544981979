#include "app/remote_pass.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "utils/log.hpp"
#include "utils/sha256.hpp"

namespace qivo::app {

void RemotePass::Run() {
  if (!StatusWritable(context_)) return;
  auto applied = mysql_.GetRemoteApplied();
  if (!applied) {
    utils::CtlError(applied.error(), "qivo::server.ProcesRemoteEvents");
    context_.metrics.PassEnded(observe::Direction::kRemote, false);
    return;
  }
  // A status file a power cut took back, or lost, would have the stream read again from an
  // earlier event: every event below the record passed every step, so reading goes on before
  // the one it names.
  if (position_.LastId() < applied->Id - 1) position_.MoveTo(applied->Id - 1);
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
      if (!StatusWritable(context_) || !processOne(event, *applied)) {
        (void)context_.status.Sync();
        return;
      }
    }
    context_.status.SetReceivedFailure(0, "");
    if (!StatusSynced(context_)) return;
  }
}

bool RemotePass::eventDone(std::int64_t id) {
  position_.MoveTo(id);
  context_.status.SetReceivedSuccess(id);
  FailureCleared(context_, StatusHalf::kReceived);
  return !context_.status.WriteError();
}

bool RemotePass::processOne(location::RemoteEvent& event, location::RemoteApplied& applied) {
  PrintLine(fmt::format("[{}] Procesando Evento Remoto: {}\n", context_.name, event.Id));
  if (event.Id < applied.Id) return eventDone(event.Id);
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

  const auto forAppliers = filtered->ForAppliers();
  // The digest of what the appliers get: a replaced document under the same id is another one.
  const std::string digest =
      utils::Sha256Hex(forAppliers ? (*forAppliers)->bytes : filtered->received.bytes);
  const bool mysqlDone = applied.Id == event.Id && applied.Digest == digest;
  const auto failed = [&](std::string_view store) {
    return [&, store](const utils::Error& cause) {
      EventFailed(context_, StatusHalf::kReceived, store, event.Id, filtered->received.bytes,
                  cause);
    };
  };
  const auto applyToMySql = [&]() -> utils::Status {
    if (mysqlDone) return {};
    if (!forAppliers) return forAppliers.error();
    auto done = mysql_.ProcessRemoteEvent(**forAppliers, event.Id, digest);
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
        auto kept = mysql_.SetRemoteDbfProgress(next);
        if (kept) applied = next;
        return kept;
      }};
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

  context_.metrics.Applied(observe::Direction::kRemote);
  return eventDone(event.Id);
}

}  // namespace qivo::app

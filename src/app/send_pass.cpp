#include "app/send_pass.hpp"

#include <fmt/format.h>

#include "app/pass_steps.hpp"
#include "utils/log.hpp"

namespace qivo::app {

void SendPass::Run() {
  for (;;) {
    auto batch = queue_.GetEventsToSend();
    if (!batch) {
      utils::CtlError(batch.error(), "qivo::server.SyncSend");
      return;
    }
    if (batch->empty()) return;
    for (const location::LocalEvent& event : *batch) {
      PrintLine(fmt::format("[{}] Enviando Evento Local: {}\n", name_, event.ID));
      auto sent = central_.PostEvent(event.XML);
      metrics_.CentralAnswered(sent.has_value());
      if (!sent) {
        utils::CtlError(sent.error(), "qivo::server.SyncSend");
        return;
      }
      metrics_.Sent();
      if (auto marked = queue_.MarkEventAsSent(event.ID); !marked) {
        utils::CtlError(marked.error(), "qivo::server.SyncSend");
        return;
      }
    }
  }
}

}  // namespace qivo::app

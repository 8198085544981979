#include "app/send_pass.hpp"

#include <fmt/format.h>

#include "app/pass_steps.hpp"
#include "location/event.hpp"
#include "utils/log.hpp"

namespace qivo::app {

void SendPass::Run(bool endsAtShortPage) {
  for (;;) {
    auto batch = queue_.GetEventsToSend();
    if (!batch) {
      utils::CtlError(batch.error(), "qivo::server.SyncSend");
      return;
    }
    if (batch->empty()) return;
    for (location::LocalEvent& event : *batch) {
      PrintLine(fmt::format("[{}] Enviando Evento Local: {}\n", name_, event.ID));
      // Read once here, for the record the service gets; a document that does not read is
      // refused like a send that failed, and holds the sending there.
      auto read = location::ReadEvent(std::move(event.XML));
      auto sent =
          read ? central_.PostEvent(*read) : utils::Reported(read.error(), "qivo::server.SyncSend");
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
    if (endsAtShortPage && batch->size() < location::kQueuePage) return;
  }
}

}  // namespace qivo::app

#pragma once

#include "app/pass_steps.hpp"
#include "location/ports.hpp"

namespace qivo::app {

// The local processing pass: the events the site's desktop software posted, applied to MySQL in
// queue order, one at a time, each through the plugin's filter, the MySQL applier (which marks it
// processed in the event's own transaction), the plugin told, the processed-event log and the
// "sent" half of the status. A failing event ends the pass and holds the queue: the next pass
// meets it first again; so does a status file that cannot be written. Built from the queue, the
// MySQL applier and the location's context; one run drains the queue.
class LocalPass {
 public:
  LocalPass(location::EventQueue& queue, location::MySqlApplier& mysql, PassContext context)
      : queue_(queue), mysql_(mysql), context_(context) {}

  // Batch after batch until the queue has nothing left or an event fails. A pass that reached
  // its store ends well even when an event failed: that event holds the stream and is reported
  // as such.
  void Run();

 private:
  // One event; false ends the pass.
  bool processOne(location::LocalEvent& event);

  location::EventQueue& queue_;
  location::MySqlApplier& mysql_;
  PassContext context_;
};

}  // namespace qivo::app

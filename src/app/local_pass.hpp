#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>

#include "app/pass_steps.hpp"
#include "location/ports.hpp"

namespace qivo::app {

// How a local pass may go about its work.
struct LocalPassMode {
  // The pass ends after a read that found less than a full page: whoever queues an event
  // meanwhile asks for a pass that starts after this one (the pass runner's promise), so a read
  // of the queue that would find nothing new is left out.
  bool endsAtShortPage = false;
  // The events of a short page (a trickle, not a backlog) may be applied in one transaction.
  // Only where the plugin is the built-in one, which does nothing with the events it is shown:
  // a plugin of the site sees every event filtered, applied and told one at a time.
  bool groups = false;
  // Null: the status is posted at the end of every page. Otherwise the caller posts it after the
  // pass, when this is set: a page ended that would have posted it.
  std::atomic<bool>* statusOwed = nullptr;
};

// The local processing pass: the events the site's desktop software posted, applied to MySQL in
// queue order, each through the plugin's filter, the MySQL applier (which marks it processed in
// the event's own transaction), the plugin told, the processed-event log and the "sent" half of
// the status. A failing event ends the pass and holds the queue: the next pass meets it first
// again; so does a status file that cannot be written. Built from the queue, the MySQL applier
// and the location's context; one run drains the queue.
//
// Applied together (LocalPassMode::groups), the events of a page share one transaction; when one
// of them fails, the ones before it are applied together again and the failing one is held as it
// would have been on its own, so every event is still applied once, in queue order, or held.
class LocalPass {
 public:
  LocalPass(location::EventQueue& queue, location::MySqlApplier& mysql, PassContext context,
            LocalPassMode mode = {})
      : queue_(queue), mysql_(mysql), context_(context), mode_(mode) {}

  // Batch after batch until the queue has nothing left or an event fails. A pass that reached
  // its store ends well even when an event failed: that event holds the stream and is reported
  // as such.
  void Run();

 private:
  // An event read and filtered, ready for its applier.
  struct Opened {
    std::int64_t id;
    Filtered filtered;
    std::chrono::steady_clock::time_point start;
  };

  // A page's events one at a time, or together; false ends the pass.
  bool processEach(std::span<location::LocalEvent> page);
  bool processTogether(std::span<location::LocalEvent> page);
  // The event read and passed through the filter; none ends the pass.
  std::optional<Opened> open(location::LocalEvent& event);
  // One event in its own transaction; false ends the pass.
  bool applyOne(Opened& event);
  // Events in one transaction, each read for its applier already; false ends the pass.
  bool applyTogether(std::span<Opened> events, std::span<const location::QueuedEvent> forApplier);
  // What follows an applied event: its log record and count, then its success in the status.
  void applied(const Opened& event);
  void logged(const Opened& event);
  void succeeded(const Opened& event);
  void failed(const Opened& event, const utils::Error& cause);

  location::EventQueue& queue_;
  location::MySqlApplier& mysql_;
  PassContext context_;
  LocalPassMode mode_;
};

}  // namespace qivo::app

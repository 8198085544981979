#pragma once

#include "app/pass_steps.hpp"
#include "location/ports.hpp"

namespace qivo::app {

// The remote processing pass: the events of other sites, fetched from the central service page
// by page after the read position and carried out in the service's order, one at a time, each
// through the plugin's filter, the MySQL applier, the plugin told, the DBF applier, the plugin
// told again, the processed-event log, the read position and the "received" half of the status.
// The plugin always gets the document as received; only the appliers get the filtered one.
//
// A failing event ends the pass and holds the stream; so does a status file that cannot be
// written. What was applied is recorded where it was applied (MySqlApplier::GetRemoteApplied): an
// event below the record passed every step before (a status file a power cut took back makes the
// pass meet it again) and is only counted; the event it names with the same document goes on
// after its MySQL transaction and the DBF actions recorded; any other document runs every step.
class RemotePass {
 public:
  RemotePass(location::CentralService& central, location::MySqlApplier& mysql,
             location::DbfApplier& dbf, location::ReadPosition& position, PassContext context)
      : central_(central), mysql_(mysql), dbf_(dbf), position_(position), context_(context) {}

  // Page after page until the service has nothing new or an event fails.
  void Run();

 private:
  // One event; false ends the pass. `applied` is kept up to date.
  bool processOne(location::RemoteEvent& event, location::RemoteApplied& applied);
  // The read position advanced past remote event `id`, which every step has taken. False when the
  // status file cannot be written: the stream is held there until it can.
  bool eventDone(std::int64_t id);

  location::CentralService& central_;
  location::MySqlApplier& mysql_;
  location::DbfApplier& dbf_;
  location::ReadPosition& position_;
  PassContext context_;
};

}  // namespace qivo::app

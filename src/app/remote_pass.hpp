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
// A failing event ends the pass and holds the stream. The DBF tables know no transactions, so
// the failure keeps beside it what the event left applied (its MySQL transaction, the number of
// its DBF actions written), and its retries, also after a restart, go on from there.
class RemotePass {
 public:
  RemotePass(location::CentralService& central, location::MySqlApplier& mysql,
             location::DbfApplier& dbf, location::ReadPosition& position, PassContext context)
      : central_(central), mysql_(mysql), dbf_(dbf), position_(position), context_(context) {}

  // Page after page until the service has nothing new or an event fails.
  void Run();

 private:
  // One event; false ends the pass.
  bool processOne(location::RemoteEvent& event);

  location::CentralService& central_;
  location::MySqlApplier& mysql_;
  location::DbfApplier& dbf_;
  location::ReadPosition& position_;
  PassContext context_;
};

}  // namespace qivo::app

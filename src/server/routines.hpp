#pragma once

#include <chrono>
#include <string>

#include "location/location.hpp"
#include "utils/time_format.hpp"

// The passes of a location: applying the queued local events to MySQL (local processing),
// forwarding them to the central service (sending), and applying the events of other sites to
// MySQL and to the DBF tables (remote processing). Each pass holds its busy flag of the location
// while it runs, so at most one pass of a kind works on a location.
namespace qivo::server {

// Runs a local processing pass now, in the calling task: nothing when the api key is not
// registered or a local processing pass of the location is running.
void ProcessLocalEvents(const std::string& apikey);

// Runs a sending pass now, in the calling task, under the same rules.
void SyncSend(const std::string& apikey);

// Runs a remote processing pass now, in the calling task, under the same rules: pages of events
// after the location's LastID, each applied in order; a failing event ends the pass and is met
// first again by the next one.
void ProcesRemoteEvents(const std::string& apikey);

// The passes' work on a record whose busy flag of that kind the caller holds.
void ProcessLocalEvents(location::Location& loc);
void SyncSend(location::Location& loc);
void ProcesRemoteEvents(location::Location& loc);

// Start the same passes in the background (utils::Passes()) without waiting; false when the key
// is not registered or the pass of that kind is running (no task is started then).
bool StartProcessLocalEvents(const std::string& apikey);
bool StartSyncSend(const std::string& apikey);
bool StartProcesRemoteEvents(const std::string& apikey);

// The event time of a document: its `time` attribute read as UTC; the zero time (year 1) when
// it does not read.
[[nodiscard]] utils::UtcSeconds EventTimeOf(const std::string& time);

}  // namespace qivo::server

#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "location/event.hpp"
#include "location/ports.hpp"
#include "observe/location_metrics.hpp"
#include "plugin/contract.hpp"
#include "utils/error.hpp"
#include "utils/time_format.hpp"

// The steps the passes share: the opening of every event (its document read, the plugin's
// filter), the record of an event that failed or of a failure cleared, and the processed-event
// log.
namespace qivo::app {

// What every pass of a location works with besides its own stores: the location's name (console
// lines, logs), its status store and the central service the status goes to, its plugin and its
// metrics. The parts outlive the pass.
struct PassContext {
  const std::string& name;
  location::StatusStore& status;
  location::CentralService& central;
  plugin::EventPlugin& plugin;
  observe::LocationMetrics& metrics;
};

// One half of the status document: the local events' ("sent") or the remote events'
// ("received").
enum class StatusHalf { kSent, kReceived };

// Writes `line` to standard output at once.
void PrintLine(const std::string& line);

// Posts the whole status document to the central service (a failure is logged by the client).
void PostStatus(const PassContext& context);

// The failure of an event that could not be applied: "<store>: <cause> eventID: <id>", recorded
// and posted the first time only, logged every time. The metrics keep its `document` for the view
// of the held event.
void EventFailed(const PassContext& context, StatusHalf half, std::string_view store,
                 std::int64_t id, std::string_view document, const utils::Error& cause);

// Whether the status store can be written (written again if its last write failed): a pass moves
// no event while it cannot.
[[nodiscard]] bool StatusWritable(const PassContext& context);

// The status store made durable, then the status posted unless `post` is false (end of a page or
// batch): false when it cannot be written, which holds the stream until it can.
[[nodiscard]] bool StatusSynced(const PassContext& context, bool post = true);

// After an event succeeded: a failure still on record is cleared and the status posted.
void FailureCleared(const PassContext& context, StatusHalf half);

// The opening of every event: its bytes read once into an Event and passed through the plugin,
// whose document, when it differs, is read once too. A failure is logged under `modulo` and ends
// the pass; when the plugin is down (it died, hung or cannot be restarted) the event fails like
// one an applier refused, under "PLUGIN".
struct Filtered {
  location::Event received;      // the event as stored or received
  plugin::EventPluginArgs args;  // the arguments of the plugin's calls, with the bytes received
  // The plugin's event, when it differs from the one received (or why it does not read).
  std::optional<utils::Result<location::Event>> changed;

  // The event the appliers get: the one received, unless the plugin changed it; the reader's
  // error (a failure of the first store the event reaches) when the plugin's does not read.
  [[nodiscard]] utils::Result<const location::Event*> ForAppliers() const;
};
[[nodiscard]] std::optional<Filtered> ReadAndFilter(const PassContext& context, StatusHalf half,
                                                    std::int64_t id, std::string_view tipo,
                                                    std::string bytes, const char* modulo);

// One store's step of an event: its applier, then the plugin told. A failure of either ends the
// event; `failed` records it under the store's label ("MYSQL" or "ODBC").
template <class Apply, class Tell, class Failed>
bool StoreStep(Apply&& apply, Tell&& tell, Failed&& failed) {
  if (auto applied = apply(); !applied) {
    failed(applied.error());
    return false;
  }
  if (auto told = tell(); !told) {
    failed(told.error());
    return false;
  }
  return true;
}

// The processed-event log record of an event that went through.
void LogProcessed(const PassContext& context, std::string_view tipo, std::int64_t id,
                  const location::EventXML& parsed,
                  std::chrono::steady_clock::time_point startSteady);

// The event time of a document: its `time` attribute read as UTC; the zero time (year 1) when
// it does not read.
[[nodiscard]] utils::UtcSeconds EventTimeOf(const std::string& time);

}  // namespace qivo::app

#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "location/location.hpp"
#include "observe/held_action.hpp"
#include "observe/location_snapshot.hpp"
#include "utils/error.hpp"

namespace qivo::server {

// A location as the administration routes describe it, once the central service accepted its
// api key; the agent keeps the plugin of a location it replaces.
struct LocationEntry {
  std::string name;
  std::string dirDbf;
  std::string apiHost;
  std::string apiKey;
};

// The event that holds a stream, with its document when it is known.
struct HeldView {
  observe::HeldEvent event;
  std::optional<std::string> document;
};

// What the HTTP handlers need of the agent that serves them, and nothing else: the running
// locations by api key, the start of their passes once an event is queued, the changes of the
// list of locations, and the monitoring views. The agent outlives its server.
class AgentPort {
 public:
  using Record = std::shared_ptr<location::Location>;

  virtual ~AgentPort() = default;

  // The running location of `apiKey`; null when none.
  [[nodiscard]] virtual Record FindLocation(const std::string& apiKey) const = 0;
  // Every running location with its api key.
  [[nodiscard]] virtual std::vector<std::pair<std::string, Record>> RunningLocations() const = 0;

  // An event of `location` was queued: its local pass and its sending pass start in the
  // background (each unless one of its kind runs).
  virtual void EventQueued(const Record& location) = 0;

  // The changes of the list of locations (see app/registration.hpp). Create answers false when
  // the api key is registered already.
  [[nodiscard]] virtual utils::Result<bool> CreateLocation(const LocationEntry& entry) = 0;
  [[nodiscard]] virtual utils::Status UpdateLocation(const LocationEntry& entry) = 0;
  [[nodiscard]] virtual utils::Status RemoveLocation(const std::string& apiKey) = 0;

  // The views: every running location; the same with the configured ones that do not run; the
  // held event of a stream of a location (none when it flows).
  [[nodiscard]] virtual std::vector<observe::LocationSnapshot> Snapshots() const = 0;
  [[nodiscard]] virtual std::vector<observe::LocationSnapshot> ConfiguredSnapshots() const = 0;
  [[nodiscard]] virtual std::optional<HeldView> HeldEvent(const location::Location& location,
                                                          observe::Direction direction) const = 0;

  // An operator's way past the event `id` that holds a stream: run the stream's pass now, or
  // skip the event (see app/held_events.hpp).
  [[nodiscard]] virtual observe::HeldActionResult RetryHeld(const Record& location,
                                                            observe::Direction direction,
                                                            std::int64_t id) = 0;
  [[nodiscard]] virtual observe::HeldActionResult SkipHeld(const Record& location,
                                                           observe::Direction direction,
                                                           std::int64_t id) = 0;
};

}  // namespace qivo::server

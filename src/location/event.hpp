#pragma once

#include <string>

#include "location/events.hpp"
#include "utils/error.hpp"

namespace qivo::location {

// An event as the agent carries it from where it enters (the intake, the queue, the central
// service, the plugin's filter) to the appliers and the central service: the bytes as they came,
// and the document read from them once.
struct Event {
  std::string bytes;
  EventXML document;
};

// Reads `bytes` once (ParseEvent); the reader's error when they do not read.
[[nodiscard]] utils::Result<Event> ReadEvent(std::string bytes);

}  // namespace qivo::location

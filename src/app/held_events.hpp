#pragma once

#include <chrono>
#include <cstdint>

#include "location/location.hpp"
#include "observe/held_action.hpp"

// An operator's way past the event that holds a stream: retry it now, or skip it. Both work
// under the stream's busy flag, so they never run beside a pass of that stream, and both act
// only while that very event holds the stream.
namespace qivo::app {

// How long a retry or skip waits for a running pass of the stream to end.
inline constexpr std::chrono::seconds kHeldActionWait{30};

// Runs the stream's pass now and says whether the event went through or holds it still.
[[nodiscard]] observe::HeldActionResult RetryHeldEvent(location::Location& loc,
                                                       observe::Direction direction,
                                                       std::int64_t id);

// Lets the stream go on past the event without applying it at this site. A local event is
// marked processed (its sending pass still forwards it to the central service, for the other
// sites); a remote event moves LastID past it. The skip is written to the day's
// "event.skipped.log" with the document, to the error log, to the status document (posted to
// the central service) and to the metrics.
[[nodiscard]] observe::HeldActionResult SkipHeldEvent(location::Location& loc,
                                                      observe::Direction direction,
                                                      std::int64_t id);

}  // namespace qivo::app

#pragma once

#include <optional>
#include <string>

#include "observe/location_snapshot.hpp"

namespace qivo::observe {

// What came of an operator's retry or skip of the event that holds a stream.
enum class HeldActionOutcome {
  kApplied,    // the retry's pass applied it; the stream flows on
  kStillHeld,  // the retry's pass met it again and it failed again
  kSkipped,    // skipped: marked done without applying it here
  kNotHeld,    // that event does not hold that stream now
  kBusy,       // a pass of that stream ran for the whole wait
  kFailed,     // the skip could not be recorded (MySQL did not answer)
};

struct HeldActionResult {
  HeldActionOutcome outcome = HeldActionOutcome::kNotHeld;
  std::string message;            // for the reply's `msg`
  std::optional<HeldEvent> held;  // what holds the stream afterwards
};

}  // namespace qivo::observe

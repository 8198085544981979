/*
 * Reduces a snapshot to one state and gives the words for it. State tests in a fixed order and
 * returns at the first match, so a location that does not run never shows as held or failing.
 */
#include "observe/location_snapshot.hpp"

#include <algorithm>

namespace qivo::observe {

StateWords WordsOf(LocationState state) {
  switch (state) {
    case LocationState::kHeld:
      return {"held", "detenida"};
    case LocationState::kFailing:
      return {"failing", "con fallas"};
    case LocationState::kNotRunning:
      return {"not_running", "no iniciada"};
    case LocationState::kFlowing:
      break;
  }
  return {"flowing", "sincroniza"};
}

LocationState LocationSnapshot::State() const {
  if (!running) return LocationState::kNotRunning;
  for (const DirectionSnapshot& direction : directions) {
    if (direction.held) return LocationState::kHeld;
  }
  // A separate loop, so that a hold in the second stream still wins over a failure in the first.
  for (const DirectionSnapshot& direction : directions) {
    if (direction.failingSince) return LocationState::kFailing;
  }
  if (mysqlError || mysqlConnections || statusFileError || centralSilentSince) {
    return LocationState::kFailing;
  }
  return LocationState::kFlowing;
}

double SecondsBetween(WallClock::time_point from, WallClock::time_point to) {
  // The wall clock can be set back between the two moments; that reads as 0.
  return std::max(0.0, std::chrono::duration<double>(to - from).count());
}

}  // namespace qivo::observe

#include "observe/location_snapshot.hpp"

#include <algorithm>

namespace qivo::observe {

std::string_view StateName(LocationState state) {
  switch (state) {
    case LocationState::kHeld:
      return "held";
    case LocationState::kFailing:
      return "failing";
    case LocationState::kNotRunning:
      return "not_running";
    case LocationState::kFlowing:
      break;
  }
  return "flowing";
}

LocationState LocationSnapshot::State() const {
  if (!running) return LocationState::kNotRunning;
  for (const DirectionSnapshot& direction : directions) {
    if (direction.held) return LocationState::kHeld;
  }
  for (const DirectionSnapshot& direction : directions) {
    if (direction.failingSince) return LocationState::kFailing;
  }
  if (mysqlError || mysqlConnections || statusFileError || centralSilentSince) {
    return LocationState::kFailing;
  }
  return LocationState::kFlowing;
}

double SecondsBetween(WallClock::time_point from, WallClock::time_point to) {
  return std::max(0.0, std::chrono::duration<double>(to - from).count());
}

}  // namespace qivo::observe

#pragma once

#include "app/locations.hpp"

namespace qivo::app {

// The daily upkeep of a running agent: old log files go, and every running location's queue
// loses the rows that are both processed and sent, so the queue table does not grow for as long
// as the agent runs. A failure is logged and the next location is still served.
void DailyHousekeeping(const LocationRegistry& locations);

}  // namespace qivo::app

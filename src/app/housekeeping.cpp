/*
 * Trims log files, then purges the event queue of each registered location in turn.
 */
#include "app/housekeeping.hpp"

#include "app/locations.hpp"
#include "location/location.hpp"
#include "utils/log.hpp"

namespace qivo::app {

void DailyHousekeeping() {
  utils::DebugLogs();
  for (const auto& [apiKey, loc] : Locations().Entries()) {
    // Without a database connection there is no queue to purge.
    if (loc->MySQL.DB == nullptr) continue;
    if (auto purged = loc->MySQL.DebugEvents(); !purged) {
      utils::CtlError(
          purged.error().Wrap("No se pudo depurar la cola de eventos de " + loc->Name + ": "));
    }
  }
}

}  // namespace qivo::app

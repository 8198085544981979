#include "app/housekeeping.hpp"

#include "app/locations.hpp"
#include "location/location.hpp"
#include "utils/log.hpp"

namespace qivo::app {

void DailyHousekeeping(const LocationRegistry& locations) {
  utils::DebugLogs();
  for (const auto& [apiKey, loc] : locations.Entries()) {
    if (loc->Queue().DB == nullptr) continue;
    if (auto purged = loc->Queue().DebugEvents(); !purged) {
      utils::CtlError(
          purged.error().Wrap("No se pudo depurar la cola de eventos de " + loc->Name() + ": "),
          "qivo::app.DailyHousekeeping");
    }
  }
}

}  // namespace qivo::app

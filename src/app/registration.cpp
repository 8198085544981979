#include "app/registration.hpp"

#include <mutex>

#include "app/location_start.hpp"
#include "app/locations.hpp"
#include "utils/log.hpp"
#include "utils/lower_case.hpp"

namespace qivo::app {
namespace {

using utils::Error;
using utils::Status;

// One change of the list of locations at a time, held for the whole change.
std::mutex configChangeMutex;

utils::Result<ConfigStore*> openedStore() {
  ConfigStore* store = Store();
  if (store == nullptr)
    return utils::Reported(Error("la configuracion no ha sido abierta"),
                           "qivo::app::{anonymous}.openedStore");
  return store;
}

// Puts `cias` into the store, rewrites the file and refreshes Config(). A file that cannot be
// written leaves the store holding `previous`, as the file does.
Status writeCias(ConfigStore& store, nlohmann::json cias, nlohmann::json previous) {
  store.SetCias(std::move(cias));
  if (auto written = store.Write(); !written) {
    store.SetCias(std::move(previous));
    return utils::Reported(written.error(), "qivo::app::{anonymous}.writeCias");
  }
  return RefreshConfig();  // logs its own failure
}

// The registry under `apiKey` as it was before a change: `previous`, or nothing.
void restoreRegistry(const std::string& apiKey, LocationRegistry::Record previous) {
  if (previous != nullptr) {
    Locations().Put(apiKey, std::move(previous));
  } else {
    Locations().Remove(apiKey);
  }
}

Status saveLocation(const CIA& cia) {
  auto store = openedStore();
  if (!store) return store.error();
  auto cias = (*store)->CiasForChange();
  if (!cias) return utils::Reported(cias.error(), "qivo::app::{anonymous}.saveLocation");
  nlohmann::json extended = *cias;
  extended.push_back({{"name", cia.Name},
                      {"dirdbf", cia.DirDBF},
                      {"apihost", cia.ApiHost},
                      {"apikey", cia.ApiKey},
                      {"plugin", cia.Plugin}});
  return writeCias(**store, std::move(extended), std::move(*cias));
}

// Starts the location and saves its entry; on failure the registry holds again what it held.
Status createLocked(const CIA& cia) {
  // A file whose list cannot take the entry refuses before anything is started.
  auto store = openedStore();
  if (!store) return store.error();
  if (auto cias = (*store)->CiasForChange(); !cias)
    return utils::Reported(cias.error(), "qivo::app::{anonymous}.createLocked");
  LocationRegistry::Record previous = Locations().Find(cia.ApiKey);
  Status started;
  try {
    started = StartLocation(cia);
  } catch (const utils::Fault& fault) {
    // The change ends here; the server's recovery only answers the request.
    utils::ReportFault(fault);
    restoreRegistry(cia.ApiKey, previous);
    throw;
  } catch (...) {
    restoreRegistry(cia.ApiKey, previous);
    throw;
  }
  if (!started) {
    // A start that failed after registering (the monthly tables) must not leave a location
    // running that the file does not hold.
    restoreRegistry(cia.ApiKey, previous);
    return utils::Reported(started.error(), "qivo::app::{anonymous}.createLocked");
  }
  if (auto saved = saveLocation(cia); !saved) {
    restoreRegistry(cia.ApiKey, previous);
    return utils::Reported(saved.error(), "qivo::app::{anonymous}.createLocked");
  }
  return {};
}

Status removeLocked(const std::string& apiKey) {
  auto store = openedStore();
  if (!store) return store.error();
  auto cias = (*store)->CiasForChange();
  if (!cias) return utils::Reported(cias.error(), "qivo::app::{anonymous}.removeLocked");
  nlohmann::json kept = nlohmann::json::array();
  bool removed = false;
  for (const nlohmann::json& entry : *cias) {
    if (entry.is_object() && EntryApiKey(entry) == apiKey) {
      removed = true;
    } else {
      kept.push_back(entry);
    }
  }
  if (auto written = writeCias(**store, std::move(kept), std::move(*cias)); !written) {
    return written.error();
  }
  // Only once the file no longer holds it, so that a failed write leaves the location running.
  if (removed) Locations().Remove(apiKey);
  return {};
}

}  // namespace

utils::Result<bool> CreateLocation(const CIA& cia) {
  std::lock_guard lock(configChangeMutex);
  if (Locations().Find(cia.ApiKey) != nullptr) return false;
  if (auto created = createLocked(cia); !created) return created.error();
  return true;
}

Status RemoveLocation(const CIA& cia) {
  std::lock_guard lock(configChangeMutex);
  return removeLocked(cia.ApiKey);
}

Status UpdateLocation(const CIA& cia) {
  std::lock_guard lock(configChangeMutex);
  const LocationRegistry::Record previous = Locations().Find(cia.ApiKey);
  auto store = openedStore();
  if (!store) return store.error();
  auto previousCias = (*store)->CiasForChange();
  if (!previousCias) return utils::Reported(previousCias.error(), "qivo::app.UpdateLocation");

  if (auto removed = removeLocked(cia.ApiKey); !removed)
    return utils::Reported(removed.error(), "qivo::app.UpdateLocation");

  CIA replacement = cia;
  if (previous != nullptr) {
    replacement.Plugin = previous->Plugin;
    // Names were once formed keeping an upper-case Ñ; such a location keeps the name it has,
    // and with it its database and status file, when the new name differs only in letter case.
    if (utils::LowerCaseLatin(previous->Name) == utils::LowerCaseLatin(cia.Name)) {
      replacement.Name = previous->Name;
    }
  }
  // Puts the removed entries back where they were and the previous location back in the
  // registry: a replacement that cannot start never costs the location that worked.
  auto putBack = [&] {
    const nlohmann::json current = (*store)->Cias();
    (void)writeCias(**store, *previousCias, current);  // logged where it fails
    restoreRegistry(cia.ApiKey, previous);
  };
  Status created;
  try {
    created = createLocked(replacement);
  } catch (...) {
    putBack();
    throw;
  }
  if (!created) {
    putBack();
    return utils::Reported(created.error(), "qivo::app.UpdateLocation");
  }
  return {};
}

}  // namespace qivo::app

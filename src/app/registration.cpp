#include "app/registration.hpp"

#include <chrono>
#include <mutex>
#include <thread>

#include "app/location_start.hpp"
#include "dbschema/mysql_schema.hpp"
#include "utils/log.hpp"
#include "utils/lower_case.hpp"

namespace qivo::app {
namespace {

using utils::Error;
using utils::Status;

// The `cias` entry the changes write for `cia`.
nlohmann::json entryOf(const CIA& cia) {
  return {{"name", cia.Name},
          {"dirdbf", cia.DirDBF},
          {"apihost", cia.ApiHost},
          {"apikey", cia.ApiKey},
          {"plugin", cia.Plugin}};
}

// `cias` without the entries of cia.ApiKey (matched as start-up matches them), the others in
// their order, and the entry of `cia` at the end.
nlohmann::json withEntry(const nlohmann::json& cias, const CIA& cia) {
  nlohmann::json result = nlohmann::json::array();
  for (const nlohmann::json& entry : cias) {
    if (!entry.is_object() || EntryApiKey(entry) != cia.ApiKey) result.push_back(entry);
  }
  result.push_back(entryOf(cia));
  return result;
}

// Takes `flag` for good once the pass that holds it has ended.
void takeForGood(utils::BusyFlag& flag) {
  while (!flag.TryAcquire()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

utils::Result<ConfigStore*> Registration::openedStore() const {
  ConfigStore* store = config_.Store();
  if (store == nullptr)
    return utils::Reported(Error("la configuracion no ha sido abierta"),
                           "qivo::app::{anonymous}.openedStore");
  return store;
}

// Puts `cias` into the store, rewrites the file and refreshes the record. A file that cannot be
// written leaves the store holding `previous`, as the file does.
Status Registration::writeCias(ConfigStore& store, nlohmann::json cias, nlohmann::json previous) {
  store.SetCias(std::move(cias));
  if (auto written = store.Write(); !written) {
    store.SetCias(std::move(previous));
    return utils::Reported(written.error(), "qivo::app::{anonymous}.writeCias");
  }
  return config_.Refresh();  // logs its own failure
}

// The registry under `apiKey` as it was before a change: `previous`, or nothing.
void Registration::restoreRegistry(const std::string& apiKey, LocationRegistry::Record previous) {
  if (previous != nullptr) {
    locations_.Put(apiKey, std::move(previous));
  } else {
    locations_.Remove(apiKey);
  }
}

Status Registration::saveLocation(const CIA& cia) {
  auto store = openedStore();
  if (!store) return store.error();
  auto cias = (*store)->CiasForChange();
  if (!cias) return utils::Reported(cias.error(), "qivo::app::{anonymous}.saveLocation");
  nlohmann::json extended = *cias;
  extended.push_back(entryOf(cia));
  return writeCias(**store, std::move(extended), std::move(*cias));
}

// Puts `next` in the place of `previous` (null: none) under `apiKey` so that the two never work
// at once: the previous record's passes end first and it starts none again (its busy flags are
// taken for good), the new record reads the status file as they left it, and its own passes
// start only once the previous record's inserts have ended, so they see every queued event.
// Posts are served throughout: by the previous record until the new one is registered.
void Registration::handOver(const std::string& apiKey, const LocationRegistry::Record& previous,
                            LocationRegistry::Record next) {
  using location::Location;
  utils::BusyFlag& (Location::*const kFlags[])() = {&Location::LocalBusy, &Location::SendBusy,
                                                    &Location::RemoteBusy};
  for (auto flag : kFlags) takeForGood(((*next).*flag)());  // not registered yet: free at once
  if (previous != nullptr) {
    for (auto flag : kFlags) takeForGood(((*previous).*flag)());
    (void)next->StatusFile().OpenStatus("./status/" + next->Name());  // a store in memory too
    next->RestoreReadPosition();
  }
  locations_.Put(apiKey, next);
  if (previous != nullptr) previous->Queue().WaitForInserts();
  for (auto flag : kFlags) ((*next).*flag)().Release();
  // What was queued while the passes waited goes on at once.
  passes_.StartLocal(next);
  passes_.StartSend(next);
}

namespace {

// The database a registration makes, dropped again when the registration fails. One that was
// there before (or whose existence could not be learnt) is never touched.
class CreatedDatabase {
 public:
  CreatedDatabase(const MySqlAccount& account, const CIA& cia)
      : credential_{account.Host, account.Port, account.User, account.Pswd, cia.Name} {
    auto exists = dbschema::DatabaseExists(credential_);
    ours_ = exists && !*exists;
  }
  void Keep() { ours_ = false; }
  ~CreatedDatabase() {
    if (!ours_) return;
    if (auto dropped = dbschema::DropDatabase(credential_); !dropped) {
      utils::CtlError(dropped.error().Wrap("No se pudo borrar la base de datos " +
                                           credential_.DBName + " del registro fallido: "),
                      "qivo::app::{anonymous}.CreatedDatabase");
    }
  }
  CreatedDatabase(const CreatedDatabase&) = delete;
  CreatedDatabase& operator=(const CreatedDatabase&) = delete;

 private:
  dbschema::Credential credential_;
  bool ours_ = false;
};

}  // namespace

// Starts the location and saves its entry; on failure the registry holds again what it held
// and the database the attempt made is gone.
Status Registration::createLocked(const CIA& cia) {
  // A file whose list cannot take the entry refuses before anything is started.
  auto store = openedStore();
  if (!store) return store.error();
  if (auto cias = (*store)->CiasForChange(); !cias)
    return utils::Reported(cias.error(), "qivo::app::{anonymous}.createLocked");
  LocationRegistry::Record previous = locations_.Find(cia.ApiKey);
  CreatedDatabase database(config_.Current().MySql, cia);
  Status started;
  try {
    started = StartLocation(cia, config_.Current().MySql, locations_);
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
  database.Keep();
  return {};
}

Status Registration::removeLocked(const std::string& apiKey) {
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
  if (removed) locations_.Remove(apiKey);
  return {};
}

utils::Result<bool> Registration::Create(const CIA& cia) {
  std::lock_guard lock(changeMutex_);
  if (locations_.Find(cia.ApiKey) != nullptr) return false;
  if (auto created = createLocked(cia); !created) return created.error();
  return true;
}

Status Registration::Remove(const std::string& apiKey) {
  std::lock_guard lock(changeMutex_);
  return removeLocked(apiKey);
}

Status Registration::Update(const CIA& cia) {
  std::lock_guard lock(changeMutex_);
  const LocationRegistry::Record previous = locations_.Find(cia.ApiKey);
  auto store = openedStore();
  if (!store) return store.error();
  auto previousCias = (*store)->CiasForChange();
  if (!previousCias) return utils::Reported(previousCias.error(), "qivo::app.UpdateLocation");

  CIA replacement = cia;
  if (previous != nullptr) {
    replacement.Plugin = previous->PluginPath();
    // Names were once formed keeping an upper-case Ñ; such a location keeps the name it has,
    // and with it its database and status file, when the new name differs only in letter case.
    if (utils::LowerCaseLatin(previous->Name()) == utils::LowerCaseLatin(cia.Name)) {
      replacement.Name = previous->Name();
    }
  }
  // The replacement is made ready while the previous location goes on serving; a replacement
  // that cannot start changes nothing (a plugin that cannot be started unwinds from here).
  utils::Result<LocationRegistry::Record> next = Error("");
  try {
    next = PrepareLocation(replacement, config_.Current().MySql);
  } catch (const utils::Fault& fault) {
    utils::ReportFault(fault);  // the change ends here; the server's recovery only answers
    throw;
  }
  if (!next) return utils::Reported(next.error(), "qivo::app.UpdateLocation");
  // One rewrite: a stop at any moment leaves the file with the previous entry or the new one.
  if (auto written = writeCias(**store, withEntry(*previousCias, replacement), *previousCias);
      !written) {
    return utils::Reported(written.error(), "qivo::app.UpdateLocation");
  }
  handOver(cia.ApiKey, previous, std::move(*next));
  return {};
}

}  // namespace qivo::app

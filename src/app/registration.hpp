#pragma once

#include <mutex>

#include "app/config.hpp"
#include "app/locations.hpp"
#include "app/passes.hpp"
#include "utils/error.hpp"

namespace qivo::app {

// The changes of one agent's list of locations that the administration endpoints make. Each runs
// whole under the agent's configuration-change lock (the start of a location included), rewrites
// config.json through the configuration's store and refreshes its record. A change is all or
// nothing: a step that fails puts the file and the registry back as they were, so an installer's
// mistake never leaves a location half registered. Every failure is logged where it arises and
// returned. The location start can also unwind with a utils::Fault (a plugin that cannot be
// started); the file and the registry are put back first.

class Registration {
 public:
  Registration(Configuration& config, LocationRegistry& locations, PassStarter& passes)
      : config_(config), locations_(locations), passes_(passes) {}
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  // Starts the location (plugin path cia.Plugin) and appends its entry to `cias`, unless a location
  // is already registered under cia.ApiKey: then nothing changes and the result is false. Deciding
  // that under the lock keeps two registrations of one key from saving two entries.
  [[nodiscard]] utils::Result<bool> Create(const CIA& cia);

  // Every `cias` entry naming that key (its member matched without regard
  // to case, as start-up reads it) goes, the others keep their order, the file is rewritten (also
  // when nothing matched) and the key leaves the registry when an entry went. The location's
  // database, status file and DBF folder stay; work already started for it runs to its end.
  [[nodiscard]] utils::Status Remove(const std::string& apiKey);

  // Replaces the entry of cia.ApiKey with the plugin path of the location registered under that
  // key (cia.Plugin when none is): the new location is started while the previous one goes on
  // serving, the file is rewritten once (every entry of the key goes, the new one comes at the
  // end), and the new location takes over once the previous one's passes have ended, so the two
  // never work at once and posts are never refused in between. When the start fails, nothing
  // changes.
  [[nodiscard]] utils::Status Update(const CIA& cia);

 private:
  [[nodiscard]] utils::Result<ConfigStore*> openedStore() const;
  [[nodiscard]] utils::Status writeCias(ConfigStore& store, nlohmann::json cias,
                                        nlohmann::json previous);
  [[nodiscard]] utils::Status saveLocation(const CIA& cia);
  void restoreRegistry(const std::string& apiKey, LocationRegistry::Record previous);
  void handOver(const std::string& apiKey, const LocationRegistry::Record& previous,
                LocationRegistry::Record next);
  [[nodiscard]] utils::Status createLocked(const CIA& cia);
  [[nodiscard]] utils::Status removeLocked(const std::string& apiKey);

  Configuration& config_;
  LocationRegistry& locations_;
  PassStarter& passes_;
  std::mutex changeMutex_;  // one change of the list at a time, held for the whole change
};

}  // namespace qivo::app

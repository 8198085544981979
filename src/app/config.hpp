#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "utils/error.hpp"

namespace qivo::app {

// The MySQL server account of the agent (`mysql` in the file).
struct MySqlAccount {
  std::string Host;
  std::string Port;
  std::string User;
  std::string Pswd;
};

// One configured location (an entry of `cias`).
struct CIA {
  std::string Name;
  std::string DirDBF;
  std::string ApiHost;
  std::string ApiKey;
  std::string Plugin;
};

// The configuration record.
struct config {
  std::string PortSrv;
  MySqlAccount MySql;
  std::vector<CIA> CIAS;
};

// The environment variable that supplies the MySQL password written on the first run.
inline constexpr const char* kMysqlPasswordVariable = "QIVOSYNC_MYSQL_PSWD";

// config.json holds a password: only its owner may read it.
inline constexpr unsigned kConfigFileMode = 0600;

// The settings tree behind config.json. Keys outside the entries of `cias` are kept in lower
// case (they are matched without regard to case); the entries of `cias` are kept exactly as
// read, extra members included; values keep their JSON type. Thread-safe.
class ConfigStore {
 public:
  // Reads and parses `file`; an unreadable or malformed file is an error and stays untouched.
  [[nodiscard]] static utils::Result<std::unique_ptr<ConfigStore>> Read(
      const std::filesystem::path& file);

  // The first-run settings (not yet written).
  [[nodiscard]] static std::unique_ptr<ConfigStore> WithDefaults(const std::filesystem::path& file,
                                                                 const std::string& mysqlPassword);

  // The configuration record, by the reading rules: keys without regard to case, numbers and
  // booleans read as their text, missing keys as empty text.
  [[nodiscard]] utils::Result<config> Decode() const;

  // The `cias` list as stored (an empty list when missing).
  [[nodiscard]] nlohmann::json Cias() const;
  // The `cias` list for a change of the list of locations: a file without a `cias` list is not
  // one whose locations can be changed (an error, not an empty list that would drop a member).
  [[nodiscard]] utils::Result<nlohmann::json> CiasForChange() const;
  void SetCias(nlohmann::json cias);

  // Rewrites the whole file atomically, two-space layout, sorted keys, owner-only permissions.
  [[nodiscard]] utils::Status Write() const;

  [[nodiscard]] const std::filesystem::path& file() const { return file_; }

 private:
  ConfigStore(std::filesystem::path file, nlohmann::json tree);

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  nlohmann::json tree_;  // guarded by mutex_
};

// The api key of a `cias` entry as start-up reads it: the member matched without regard to case,
// a number taken as its text. Empty for an entry that names none.
[[nodiscard]] std::string EntryApiKey(const nlohmann::json& entry);

// Opens or creates ./config.json, fills the configuration record and empties the registry of
// started locations. Every failure is logged where it arises and returned.
[[nodiscard]] utils::Status OpenConfig();

// The configuration record in memory (a copy), as last read or refreshed.
config Config();

// The store OpenConfig opened; registration changes take and put back `cias` through it.
// Null before OpenConfig succeeded.
ConfigStore* Store();

// Fills the configuration record from the store again (after a rewrite).
[[nodiscard]] utils::Status RefreshConfig();

}  // namespace qivo::app

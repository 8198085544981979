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

// The agent's configuration: the store behind its config.json and the record read from it. One
// per agent; every member function is safe from any thread.
class Configuration {
 public:
  // The file is `file` (config.json in the working folder unless told otherwise).
  explicit Configuration(std::filesystem::path file = "config.json");
  Configuration(const Configuration&) = delete;
  Configuration& operator=(const Configuration&) = delete;

  // Opens the file, creating it with the first-run settings when missing, and fills the record.
  // Every failure is logged where it arises and returned.
  [[nodiscard]] utils::Status Open();

  // The record (a copy), as last read or refreshed; empty before Open.
  [[nodiscard]] config Current() const;

  // The store Open opened; registration changes take and put back `cias` through it. Null
  // before Open succeeded.
  [[nodiscard]] ConfigStore* Store() const;

  // Fills the record from the store again (after a rewrite).
  [[nodiscard]] utils::Status Refresh();

  [[nodiscard]] const std::filesystem::path& file() const { return file_; }

 private:
  const std::filesystem::path file_;
  mutable std::mutex mutex_;
  config current_;                      // guarded by mutex_
  std::unique_ptr<ConfigStore> store_;  // guarded by mutex_ (the pointer; the store locks itself)
};

}  // namespace qivo::app

#pragma once

#include <httplib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "sql/pool.hpp"
#include "support/agent_config.hpp"
#include "support/child_process.hpp"
#include "support/mariadb.hpp"
#include "support/temp_folder.hpp"
#include "trelvos_sim.hpp"

namespace qivo::testing {

// Everything an end-to-end test of the agent executable stands on: the executable (and
// zultarin.exe) copied into `folder()/bin`, the simulator of the central service with the demo
// data (real HTTP, in this process; it also serves the base schema), a MariaDB server, and the
// project's DBF driver registered under the FoxPro driver's name in an odbcinst.ini of the folder
// (ODBCSYSINI). Each run of the agent writes its console to `folder()/console-<run>.txt`.
// The programs an agent folder holds: the agent executable (copied under its own file name) and
// the month-table program it runs (copied as zultarin.exe).
struct AgentPrograms {
  std::filesystem::path agent;
  std::filesystem::path zultarin;
};
// The programs of this build.
AgentPrograms NativeAgentPrograms();

class AgentHarness {
 public:
  explicit AgentHarness(MariaDbServer server,
                        const AgentPrograms& programs = NativeAgentPrograms());
  virtual ~AgentHarness();
  AgentHarness(const AgentHarness&) = delete;
  AgentHarness& operator=(const AgentHarness&) = delete;

  // Writes config.json naming `cias`, with the API on a port that was free a moment ago.
  void Configure(const nlohmann::json& cias);
  // Configures one location per (database name, API key) pair, each on a DBF folder of its own
  // (`folder()/dbf-<name>`) holding the monthly tables and the demo schemas' tables.
  void ConfigureDemoSites(const std::vector<std::pair<std::string, std::string>>& sites);
  // Starts the agent and waits (bounded) until its API answers; fails the test otherwise.
  void Start(const std::map<std::string, std::string>& environment = {});
  // Starts the agent without waiting for anything.
  void Launch(const std::map<std::string, std::string>& environment = {});
  // The agent's exit status once it ended within `limit`; nullopt while it runs.
  [[nodiscard]] std::optional<int> WaitForExit(std::chrono::milliseconds limit);
  // What the agent's environment must hold: the schema host and the DBF driver's registration.
  [[nodiscard]] std::map<std::string, std::string> AgentEnvironment() const;
  // Waits (bounded) until the agent's API answers; false when it never did.
  [[nodiscard]] bool WaitForApi() const;
  // Ends the agent at once (SIGKILL) and waits for it.
  void Kill();
  // Asks the agent to stop (SIGTERM) and waits for it: it stops its plugin processes first.
  void Terminate();

  // A request to the agent's API; no answer is an error result.
  [[nodiscard]] httplib::Result Call(const std::string& method, const std::string& path,
                                     const std::string& body = "",
                                     const httplib::Headers& headers = {},
                                     const std::string& contentType = "application/json") const;
  [[nodiscard]] httplib::Result PostEvent(const std::string& apiKey, const std::string& body) const;

  // A location's database, opened once; every database opened here is dropped at the end.
  [[nodiscard]] sql::Pool& Database(const std::string& name) const;
  // The first value of a query as text ("NULL", "<no row>", or "error: ...").
  [[nodiscard]] std::string ScalarIn(const std::string& database, const std::string& query) const;

  // The demo schemas' tables that are missing from `dbf`, made by dbf-tables.
  void MakeDemoTables(const std::filesystem::path& dbf) const;
  // The records of a FoxPro table as python3-dbfread reads them (dates as "yyyy-mm-dd").
  [[nodiscard]] nlohmann::json DbfRecords(const std::filesystem::path& table) const;
  // A location's status file; null when it does not read.
  [[nodiscard]] nlohmann::json StatusFileOf(const std::string& name) const;
  [[nodiscard]] std::filesystem::path StatusPathOf(const std::string& name) const;

  // The consoles of every run so far, the last 6000 characters.
  [[nodiscard]] std::string Console() const;
  // All files of the agent's logs folder (and below) whose names end with `suffix`.
  [[nodiscard]] std::string Logs(const std::string& suffix = "") const;

  [[nodiscard]] const std::filesystem::path& folder() const { return folder_.path(); }
  [[nodiscard]] std::filesystem::path bin() const { return folder_.path() / "bin"; }
  [[nodiscard]] std::filesystem::path agent() const { return agent_path_; }
  [[nodiscard]] const MariaDbServer& server() const { return server_; }
  trelvossim::TrelvosSim& sim() { return sim_; }
  [[nodiscard]] int port() const { return port_; }

 private:
  FastFolder folder_;
  MariaDbServer server_;
  trelvossim::TrelvosSim sim_;
  std::filesystem::path agent_path_;
  int port_ = 0;
  int runs_ = 0;
  std::unique_ptr<ChildProcess> agent_;
  mutable std::map<std::string, std::shared_ptr<sql::Pool>> databases_;
};

// An event that writes article `numart`.
std::string ArticleEvent(const std::string& numart, const std::string& desart = "articulo");

// How often `part` occurs in `text`.
std::size_t Occurrences(const std::string& text, const std::string& part);

// Every file under `folder` with its bytes.
std::map<std::string, std::string> FolderSnapshot(const std::filesystem::path& folder);

}  // namespace qivo::testing

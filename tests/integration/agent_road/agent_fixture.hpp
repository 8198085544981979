#pragma once

#include <httplib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sql/pool.hpp"
#include "support/child_process.hpp"
#include "support/mariadb.hpp"
#include "trelvos_sim.hpp"

namespace qivo::testing {

inline constexpr const char* kAgentApiKey = "demo-sucursal-centro";

// A folder that is removed with everything in it at the end; in memory (/dev/shm) where the
// system has it, since the agent rewrites its status file durably after every event and a disk
// would make the tests measure the disk.
class FastFolder {
 public:
  FastFolder();
  ~FastFolder();
  FastFolder(const FastFolder&) = delete;
  FastFolder& operator=(const FastFolder&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The agent executable copied into a folder of its own with a config.json naming one location on
// `server`, a DBF folder holding every monthly table, and the simulator of the central service
// (in this process, real HTTP) that also serves the base schema.
class AgentRoad {
 public:
  explicit AgentRoad(MariaDbServer server);
  ~AgentRoad();

  // Starts the agent and waits (bounded) until its API answers; fails the test otherwise.
  void Start();
  // Ends the agent at once (SIGKILL) and waits for it.
  void Kill();

  [[nodiscard]] httplib::Result Post(const std::string& body) const;
  // Posts and expects 201; returns the queue number.
  std::int64_t PostAccepted(const std::string& body) const;

  // A statement on the location's database.
  [[nodiscard]] std::string Scalar(const std::string& query) const;
  void Exec(const std::string& query) const;

  trelvossim::TrelvosSim& sim() { return sim_; }
  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] std::filesystem::path bin() const { return folder_.path() / "bin"; }
  [[nodiscard]] std::string Console() const;
  [[nodiscard]] std::string Logs(const std::string& suffix) const;  // all ./logs files ending so
  [[nodiscard]] int port() const { return port_; }

 private:
  [[nodiscard]] sql::Pool& db() const;

  FastFolder folder_;
  MariaDbServer server_;
  trelvossim::TrelvosSim sim_;
  std::string name_;
  int port_ = 0;
  int runs_ = 0;
  std::unique_ptr<ChildProcess> agent_;
  mutable std::shared_ptr<sql::Pool> db_;
};

// The pieces of a test around the agent executable copied into `folder`/bin, shared by the
// fixtures of one and of several locations.
// Starts the agent with its console in `folder`/console-<run>.txt and waits (bounded) until its
// API on `port` answers; fails the test (and gives what runs) otherwise.
std::unique_ptr<ChildProcess> StartAgent(const std::filesystem::path& folder, int port, int run,
                                         const std::map<std::string, std::string>& environment);
// Ends the agent at once (SIGKILL) and waits for it.
void KillAgent(std::unique_ptr<ChildProcess>& agent);
// The first value of a query as text ("NULL", "<no row>", or "error: ...").
std::string ScalarOf(sql::Pool& db, const std::string& query);
// The consoles of runs 1 to `runs`, the last 6000 characters.
std::string ConsoleOf(const std::filesystem::path& folder, int runs);
// All files of the agent's logs folder whose names end with `suffix`, one after the other.
std::string LogsOf(const std::filesystem::path& bin, const std::string& suffix);

// An event that writes article `numart`.
std::string ArticleEvent(const std::string& numart, const std::string& desart = "articulo");

// How often `part` occurs in `text`.
std::size_t Occurrences(const std::string& text, const std::string& part);

}  // namespace qivo::testing

#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app/config.hpp"
#include "main/agent.hpp"
#include "support/mariadb.hpp"
#include "trelvos_sim.hpp"

namespace qivo::bench {

// What every benchmark of the local road needs, set up in this process: a private MariaDB server
// (scripts/test-mariadb.sh, stopped at the end), the simulator of the central service with the
// demo data, and a working folder on the disk beside the build ($QIVO_BENCH_DIR chooses another)
// with logs/, status/, a DBF folder holding every monthly table, and a config.json naming them.
class BenchEnv {
 public:
  BenchEnv();
  ~BenchEnv();
  BenchEnv(const BenchEnv&) = delete;
  BenchEnv& operator=(const BenchEnv&) = delete;

  [[nodiscard]] const testing::MariaDbServer& server() const { return server_; }
  [[nodiscard]] const app::CIA& cia() const { return cia_; }
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
  trelvossim::TrelvosSim& sim() { return sim_; }
  // The agent of this process, its configuration opened; its schedulers and server not started.
  main::Agent& agent() { return *agent_; }

  // Prints the working folder and the cost of one sync there, measured now: the figure every
  // road benchmark is read against.
  void PrintSyncCost() const;

  // Starts the demo location in this process (exits on failure) and returns its record.
  std::shared_ptr<location::Location> StartLocation();

 private:
  std::filesystem::path folder_;
  std::filesystem::path previous_;
  testing::MariaDbServer server_;
  trelvossim::TrelvosSim sim_;
  app::CIA cia_;
  std::unique_ptr<main::Agent> agent_;
};

// Rounds of a benchmark whose phases are compared: the phases take turns and each figure sums its
// rounds, so a machine whose speed drifts during the run (a shared virtual machine) weighs on
// every phase alike.
inline constexpr int kRounds = 3;

// The event of article `numart` the benchmarks post and queue.
std::string BenchEvent(int numart);

// Sends standard output to /dev/null while it lives (the agent prints a line per event and per
// request: that work is kept, its text is not wanted here).
class QuietConsole {
 public:
  QuietConsole();
  ~QuietConsole();

 private:
  int saved_;
};

// Prints and exits with status 1.
[[noreturn]] void Fail(const std::string& what);

}  // namespace qivo::bench

#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/location_start.hpp"
#include "main/agent.hpp"
#include "support/mariadb.hpp"
#include "support/temp_folder.hpp"
#include "trelvos_sim.hpp"

namespace qivo::testing {

inline constexpr const char* kApiKey = "demo-sucursal-centro";

// An agent and its surroundings in this process: a working folder with logs/, status/ and a
// config.json naming the test MariaDB server, a DBF folder, and the simulator of the central
// service with the shipped demo data, which also serves the base schema.
class RoadFixture {
 public:
  // `schedule`: the times of the agent's schedulers, once a test starts them.
  explicit RoadFixture(main::ScheduleTimes schedule = {});
  ~RoadFixture();

  // The configured location (its name is also its database, unique to this fixture).
  [[nodiscard]] const app::CIA& cia() const { return cia_; }
  // The plugin executable the location starts with (before Start).
  void UsePlugin(const std::string& executable) { cia_.Plugin = executable; }
  trelvossim::TrelvosSim& sim() { return sim_; }
  [[nodiscard]] const MariaDbServer& server() const { return server_; }
  // The agent of this process, its configuration opened on the fixture's config.json; its
  // schedulers and its server are not started.
  main::Agent& agent() { return *agent_; }
  // The running location of the fixture's api key; null when none.
  [[nodiscard]] std::shared_ptr<location::Location> Location() const;
  [[nodiscard]] std::filesystem::path dbf() const { return folder_.path() / "dbf"; }
  [[nodiscard]] std::filesystem::path root() const { return folder_.path(); }

  // The calls of the month-table program in the working folder (a script that creates the file
  // it is asked for, or ends with the status in $ZULTARIN_EXIT): "<dirdbf> <aamm>" each.
  [[nodiscard]] std::vector<std::string> ProgramCalls() const;

  // Creates every monthly cfdi file, so that a start runs no program.
  void CreateAllCfdiFiles() const;
  // Starts `cia` into the agent's registry, as the agent's start-up does.
  [[nodiscard]] utils::Status StartLocation(const app::CIA& cia);
  // Starts the location; fails the test on an error.
  std::shared_ptr<location::Location> Start();

  // A remote processing pass of the running location now, in this thread (nothing when the
  // location is not running or its remote pass runs).
  void RunRemotePass() const;

  // A statement on the location's database (which must exist); fails the test on an error.
  void Exec(const std::string& query) const;
  [[nodiscard]] std::string Scalar(const std::string& query) const;

  [[nodiscard]] std::string ErrorLog() const;
  [[nodiscard]] std::string EventLog() const;  // the processed-event logs of "local"

 private:
  TempFolder folder_;
  WorkingFolder cwd_;
  MariaDbServer server_;
  trelvossim::TrelvosSim sim_;
  app::CIA cia_;
  std::unique_ptr<main::Agent> agent_;
};

// A fault that answers `status` to every request of a route.
inline trelvossim::Fault StatusFault(int status) {
  trelvossim::Fault fault;
  fault.status = status;
  return fault;
}

// An event document that writes article `numart` with the description `desart`.
std::string ArtEvent(const std::string& numart, const std::string& desart,
                     const std::string& type = "ALTART");

}  // namespace qivo::testing

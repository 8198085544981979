#pragma once

#include <httplib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "integration/agent_road/agent_fixture.hpp"

namespace qivo::testing {

inline constexpr const char* kCentro = "demo-sucursal-centro";
inline constexpr const char* kNorte = "demo-sucursal-norte";

// The agent executable in a folder of its own with one location per api key given (sites of the
// demo company), each with its own database on `server` and its own folder of FoxPro tables made
// from the demo schemas. The agent reaches the tables through the project's DBF driver,
// registered under the FoxPro driver's name in an odbcinst.ini of the folder (ODBCSYSINI).
class RemoteRoad {
 public:
  RemoteRoad(MariaDbServer server, std::vector<std::string> apiKeys);
  ~RemoteRoad();

  void Start();  // waits (bounded) until the API answers
  void Kill();   // SIGKILL, then waits

  [[nodiscard]] httplib::Result Post(const std::string& apiKey, const std::string& body) const;

  [[nodiscard]] std::string Scalar(const std::string& apiKey, const std::string& query) const;
  [[nodiscard]] const std::string& name(const std::string& apiKey) const;
  [[nodiscard]] std::filesystem::path dbf(const std::string& apiKey) const;
  // Creates the tables of the demo schemas that are missing from the location's folder.
  void MakeTables(const std::string& apiKey) const;
  // The records of a table as python3-dbfread reads them (dates as "yyyy-mm-dd").
  [[nodiscard]] nlohmann::json DbfRecords(const std::string& apiKey,
                                          const std::string& table) const;
  // The location's status file; null when it does not read.
  [[nodiscard]] nlohmann::json StatusFile(const std::string& apiKey) const;
  [[nodiscard]] std::filesystem::path StatusPath(const std::string& apiKey) const;

  trelvossim::TrelvosSim& sim() { return sim_; }
  [[nodiscard]] std::filesystem::path bin() const { return folder_.path() / "bin"; }
  [[nodiscard]] std::string Console() const;
  [[nodiscard]] std::string Logs(const std::string& suffix) const;

 private:
  struct Site {
    std::string name;
    std::shared_ptr<sql::Pool> db;
  };
  [[nodiscard]] sql::Pool& db(const std::string& apiKey) const;

  FastFolder folder_;
  MariaDbServer server_;
  trelvossim::TrelvosSim sim_;
  int port_ = 0;
  int runs_ = 0;
  mutable std::map<std::string, Site> sites_;
  std::unique_ptr<ChildProcess> agent_;
};

// Every file under `folder` with its bytes.
std::map<std::string, std::string> FolderSnapshot(const std::filesystem::path& folder);

}  // namespace qivo::testing

#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/agent_harness.hpp"

namespace qivo::testing {

inline constexpr const char* kCentro = "demo-sucursal-centro";
inline constexpr const char* kNorte = "demo-sucursal-norte";

// A remote event of the demo company's till CAJA1 (user 7, 2024-03-01 10:15), of `type` and
// reference `ref`, holding `actions`.
inline std::string RemoteEvent(const std::string& type, const std::string& ref,
                               const std::string& actions) {
  return R"(<event dev="CAJA1" usr="7" time="20240301101500" loc="1" ref=")" + ref + R"(" type=")" +
         type + R"(" src=")" + ref + R"(" version="1">)" + actions + "</event>";
}

// The agent with one location per api key given (sites of the demo company), each with its own
// database on `server` and its own folder of FoxPro tables made from the demo schemas, reached
// through the project's DBF driver.
class RemoteRoad : public AgentHarness {
 public:
  RemoteRoad(MariaDbServer server, std::vector<std::string> apiKeys,
             const AgentPrograms& programs = NativeAgentPrograms());

  [[nodiscard]] httplib::Result Post(const std::string& apiKey, const std::string& body) const {
    return PostEvent(apiKey, body);
  }
  [[nodiscard]] std::string Scalar(const std::string& apiKey, const std::string& query) const {
    return ScalarIn(name(apiKey), query);
  }
  // Waits (bounded by `limit`) until `count` local events of the location were applied and sent.
  [[nodiscard]] bool WaitForLocalEventsSent(const std::string& apiKey, int count,
                                            std::chrono::milliseconds limit) const {
    return WaitUntil(
        [&] {
          return Scalar(apiKey,
                        "SELECT COUNT(*) FROM eventosv2 WHERE processed = 1 AND sent = 1") ==
                 std::to_string(count);
        },
        limit);
  }
  [[nodiscard]] const std::string& name(const std::string& apiKey) const {
    return names_.at(apiKey);
  }
  [[nodiscard]] std::filesystem::path dbf(const std::string& apiKey) const {
    return folder() / ("dbf-" + apiKey);
  }
  // Creates the tables of the demo schemas that are missing from the location's folder.
  void MakeTables(const std::string& apiKey) const { MakeDemoTables(dbf(apiKey)); }
  [[nodiscard]] nlohmann::json DbfRecords(const std::string& apiKey,
                                          const std::string& table) const {
    return AgentHarness::DbfRecords(dbf(apiKey) / (table + ".dbf"));
  }
  [[nodiscard]] nlohmann::json StatusFile(const std::string& apiKey) const {
    return StatusFileOf(name(apiKey));
  }
  [[nodiscard]] std::filesystem::path StatusPath(const std::string& apiKey) const {
    return StatusPathOf(name(apiKey));
  }

 private:
  std::map<std::string, std::string> names_;
};

}  // namespace qivo::testing

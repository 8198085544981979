/*
 * Builds what an agent needs before it starts and probes whether it came up. CiaEntry makes the
 * elements of the array that AgentConfig stores under "cias", so entries are collected first and
 * wrapped last. PlaceMonthTables prepares a DBF folder that such an entry can name.
 */
#include "support/agent_config.hpp"

#include <httplib.h>

#include "dbschema/cfditable.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

namespace qivo::testing {

namespace fs = std::filesystem;

fs::path DemoData() { return fs::path(QIVO_SOURCE_DIR) / "tools/trelvos-sim/data"; }

nlohmann::json AgentConfig(const std::string& port, const MariaDbServer& server,
                           const nlohmann::json& cias) {
  return {{"portsrv", port},
          {"mysql",
           {{"host", server.host},
            {"port", server.port},
            {"user", server.user},
            {"pswd", server.password}}},
          {"cias", cias}};
}

nlohmann::json CiaEntry(const std::string& name, const fs::path& dbf, const std::string& apiHost,
                        const std::string& apiKey, const std::string& plugin) {
  return {{"name", name},
          {"dirdbf", dbf.string()},
          {"apihost", apiHost},
          {"apikey", apiKey},
          {"plugin", plugin}};
}

void PlaceMonthTables(const fs::path& dbf) {
  fs::create_directories(dbf);
  for (const std::string& aamm : dbschema::GenerateDates()) {
    WriteFile(dbf / ("cfdi" + aamm + ".dbf"), "");
  }
}

bool AgentAnswers(int port, std::chrono::milliseconds limit) {
  return WaitUntil(
      [port] {
        httplib::Client client("127.0.0.1", port);
        // WaitUntil looks at its deadline only between attempts, so a short connection timeout
        // keeps one attempt from overrunning `limit` by much.
        client.set_connection_timeout(std::chrono::seconds(1));
        auto reply = client.Get("/dovrel/v1/hello");
        return reply && reply->status == 200;
      },
      limit);
}

}  // namespace qivo::testing

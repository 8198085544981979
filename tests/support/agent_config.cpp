/*
 * Builds the JSON configuration of an agent and the folder of placeholder tables a location starts
 * from; the entry made for each location goes into an array that the caller passes back in to get
 * the whole document.
 */
#include "support/agent_config.hpp"

#include "dbschema/cfditable.hpp"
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
  // Zero bytes, without even a DBF header: enough for a check that the file exists, not for
  // reading it as a table.
  for (const std::string& aamm : dbschema::GenerateDates()) {
    WriteFile(dbf / ("cfdi" + aamm + ".dbf"), "");
  }
}

}  // namespace qivo::testing

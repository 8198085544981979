/*
 * Gives each api key its own database name, table folder and configuration entry, all before the
 * agent is started.
 */
#include "remote_road.hpp"

namespace qivo::testing {

RemoteRoad::RemoteRoad(MariaDbServer server, std::vector<std::string> apiKeys,
                       const AgentPrograms& programs)
    : AgentHarness(std::move(server), programs) {
  nlohmann::json cias = nlohmann::json::array();
  for (const std::string& apiKey : apiKeys) {
    // Later queries and status lookups find the database by api key; at() throws for one not
    // stored here.
    names_[apiKey] = UniqueDatabaseName("remote");
    MakeTables(apiKey);
    cias.push_back(CiaEntry(names_[apiKey], dbf(apiKey), sim().Url(), apiKey));
  }
  Configure(cias);
}

}  // namespace qivo::testing

#pragma once

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/mariadb.hpp"

namespace qivo::testing {

// The folder of the demo data the simulator serves and dbf-tables reads.
std::filesystem::path DemoData();

// config.json of an agent serving `cias` on `port` ("0" lets the system choose) with the account
// of `server`.
nlohmann::json AgentConfig(const std::string& port, const MariaDbServer& server,
                           const nlohmann::json& cias);

// One entry of `cias`.
nlohmann::json CiaEntry(const std::string& name, const std::filesystem::path& dbf,
                        const std::string& apiHost, const std::string& apiKey,
                        const std::string& plugin = "");

// Whether an agent on `port` of this machine answers its API within `limit`.
bool AgentAnswers(int port, std::chrono::milliseconds limit);

// Empty files for every monthly table, so a location starts without making them.
void PlaceMonthTables(const std::filesystem::path& dbf);

}  // namespace qivo::testing

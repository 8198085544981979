#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/config.hpp"
#include "main/schedulers.hpp"
#include "server/http_server.hpp"
#include "utils/error.hpp"

namespace qivo::main {

// Starts one configured location and registers it (`StartLocation`). A plugin that cannot be
// started unwinds as a utils::Fault.
using LocationStarter = std::function<utils::Status(const app::CIA&)>;

// The pieces of the agent that the start-up sequence puts together.
struct AgentParts {
  LocationStarter startLocation;
  ScheduledWork passes;               // apiKeys and housekeeping are filled in when left empty
  std::vector<server::Route> routes;  // the whole route table, in registration order
};

struct StartupTimes {
  std::chrono::milliseconds countdownStep{1000};  // ten steps between two attempts
  std::chrono::seconds entryLimit{300};           // per configured location
};

// Reads the configuration and starts the configured locations one after the other, retrying a
// failing one after a ten-step countdown until its time limit runs out.
[[nodiscard]] utils::Status StartLocations(const LocationStarter& startLocation,
                                           const StartupTimes& times = {});

// The folder of the agent's own files (config.json, logs/, status/): the one this variable names
// (the Windows installer sets it to ProgramData\Qivo Sync, so that the program folder holds only
// what the installer put there), else the executable's folder.
inline constexpr const char* kDataFolderVariable = "QIVOSYNC_DATA_DIR";
[[nodiscard]] std::filesystem::path DataFolder(const std::filesystem::path& programFolder);

// The whole start-up sequence: change to the data folder (made if missing), create logs/ and
// status/, start the locations, the schedulers and the HTTP API. Serves until the process ends;
// returns only when start-up failed, with the process's exit status.
int StartService(AgentParts parts);

}  // namespace qivo::main

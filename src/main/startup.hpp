#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/config.hpp"
#include "app/locations.hpp"
#include "utils/error.hpp"

namespace qivo::main {

// Starts one configured location and registers it (`StartLocation`). A plugin that cannot be
// started unwinds as a utils::Fault.
using LocationStarter = std::function<utils::Status(const app::CIA&)>;

struct StartupTimes {
  std::chrono::milliseconds countdownStep{1000};  // ten steps between two attempts
  std::chrono::seconds entryLimit{300};           // per configured location
};

// Reads the configuration and starts the configured locations one after the other, retrying a
// failing one after a ten-step countdown until its time limit runs out; then says how many
// `locations` holds.
[[nodiscard]] utils::Status StartLocations(app::Configuration& config,
                                           const app::LocationRegistry& locations,
                                           const LocationStarter& startLocation,
                                           const StartupTimes& times = {});

// The folder of the agent's own files (config.json, logs/, status/): the one this variable names
// (the Windows installer sets it to ProgramData\Qivo Sync, so that the program folder holds only
// what the installer put there), else the executable's folder.
inline constexpr const char* kDataFolderVariable = "QIVOSYNC_DATA_DIR";
[[nodiscard]] std::filesystem::path DataFolder(const std::filesystem::path& programFolder);

}  // namespace qivo::main

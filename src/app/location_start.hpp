#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/config.hpp"
#include "location/location.hpp"
#include "utils/error.hpp"

namespace qivo::app {

// The program that creates one monthly cfdi DBF table; called with the DBF folder and "YYMM".
inline constexpr const char* kCfdiTableProgram = "zultarin.exe";

// What the location start-up needs from outside the agent's own code.
struct LocationStartServices {
  // Connects the location's event plugin (step after the queue is tidied): sets EventPlugin and
  // Plugin of the record and hands the plugin its configuration. A plugin that cannot be started
  // may unwind as a utils::Fault.
  std::function<utils::Status(location::Location& record, const CIA& cia, const mySql& account)>
      connectPlugin;
  // Runs `program` with `arguments` (no input, output discarded) and waits for it; an error when
  // it cannot be started or ends with a non-zero status.
  std::function<utils::Status(const std::filesystem::path& program,
                              const std::vector<std::string>& arguments)>
      runProgram;
};

// The services of the shipped agent.
[[nodiscard]] LocationStartServices ProductionServices();

// Turns a configured location into a running Location registered in Locations() under its api
// key: schemas fetched and applied, schema map built, MySQL pool opened, finished queue rows
// purged, plugin connected, monthly cfdi tables made. Every failure is logged where it arises and
// returned with the step's message; what an attempt opened is released with its record.
[[nodiscard]] utils::Status StartLocation(
    const CIA& cia, const LocationStartServices& services = ProductionServices());

// Whether `path` exists: false without an error when the system reports it missing; true with
// the error when it cannot be examined for another reason.
struct PathCheck {
  bool exists = false;
  std::optional<utils::Error> error;
};
[[nodiscard]] PathCheck pathOrFileExists(const std::filesystem::path& path);

// Makes sure a cfdiYYMM.dbf exists in `dirdbf` for every month of GenerateDates(), running the
// month-table program for each one that is missing, oldest first.
[[nodiscard]] utils::Status createTableCfdi(const std::string& dirdbf,
                                            const LocationStartServices& services);

// Where the month-table program is run from: the agent's folder when it is there, else its bare
// name, for the system search path.
[[nodiscard]] std::filesystem::path CfdiTableProgram();

}  // namespace qivo::app

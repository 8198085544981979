#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/config.hpp"
#include "app/locations.hpp"
#include "location/location.hpp"
#include "utils/error.hpp"

namespace qivo::app {

// The program that creates one monthly cfdi DBF table; called with the DBF folder and "YYMM".
inline constexpr const char* kCfdiTableProgram = "zultarin.exe";

// Turns a configured location into a running Location registered in `locations` under its api
// key: schemas fetched and applied, schema map built, MySQL pool opened (with `account`),
// finished queue rows purged, plugin connected, monthly cfdi tables made. A plugin that cannot
// be started unwinds as a utils::Fault to the caller's recovery guard. Every failure is logged
// where it arises and returned with the step's message; what an attempt opened is released with
// its record.
[[nodiscard]] utils::Status StartLocation(const CIA& cia, const MySqlAccount& account,
                                          LocationRegistry& locations);

// The same start without registering: the record is made ready, monthly tables included, for
// the caller to register when it sees fit (a replacement, once the record it replaces has
// finished its work).
[[nodiscard]] utils::Result<std::shared_ptr<location::Location>> PrepareLocation(
    const CIA& cia, const MySqlAccount& account);

// Whether `path` exists: false without an error when the system reports it missing; true with
// the error when it cannot be examined for another reason.
struct PathCheck {
  bool exists = false;
  std::optional<utils::Error> error;
};
[[nodiscard]] PathCheck pathOrFileExists(const std::filesystem::path& path);

// Makes sure a cfdiYYMM.dbf exists in `dirdbf` for every month of GenerateDates(), running the
// month-table program for each one that is missing, oldest first (no input, output discarded,
// waited for; a start failure or a non-zero exit status is the error).
[[nodiscard]] utils::Status createTableCfdi(const std::string& dirdbf);

// Where the month-table program is run from: the agent's folder when it is there, else its bare
// name, for the system search path.
[[nodiscard]] std::filesystem::path CfdiTableProgram();

}  // namespace qivo::app

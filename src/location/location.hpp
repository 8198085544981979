#pragma once

#include <memory>
#include <string>

#include "dbschema/dbschema.hpp"
#include "location/dbf.hpp"
#include "location/mysql.hpp"
#include "location/status.hpp"
#include "location/trelvos.hpp"
#include "observe/location_metrics.hpp"
#include "plugin/contract.hpp"
#include "utils/background.hpp"

namespace qivo::location {

// The run-time record of one started location. Filled by the location start-up before it enters
// the registry; afterwards only the busy flags and the read position change (the position only
// inside the remote processing pass, which its flag keeps single). Shared by reference, never
// copied. Its parts are the ports the passes are built from (location/ports.hpp).
struct Location {
  std::string Name;  // also the MySQL database, the status file's name and the console tag
  location::DbfSide ODBC;
  location::MySqlSide MySQL;
  location::trelvos Trelvos;
  location::status Status;
  // The id of the last remote event applied; restored from the status at start.
  location::ReadPosition Position;
  // One flag per kind of pass: a pass of a kind runs only while it holds its flag.
  utils::BusyFlag SyncSendBusy;
  utils::BusyFlag ProcLocalBusy;
  utils::BusyFlag ProcRemoteBusy;
  // The plugin told about every event; the built-in pass-through when none is configured.
  std::shared_ptr<plugin::EventPlugin> EventPlugin;
  std::string Plugin;  // path of the configured plugin executable; empty for the built-in one
  // What the passes, the intake, the plugin and the connection pools record; never null.
  std::shared_ptr<observe::LocationMetrics> Metrics = std::make_shared<observe::LocationMetrics>();

  Location() = default;

  // The read position from the status file's last received success (0 when it holds none).
  void RestoreReadPosition();
  Location(const Location&) = delete;
  Location& operator=(const Location&) = delete;
};

}  // namespace qivo::location

#pragma once

#include <memory>
#include <string>

#include "dbschema/dbschema.hpp"
#include "location/dbf.hpp"
#include "location/mysql.hpp"
#include "location/mysql_queue.hpp"
#include "location/status.hpp"
#include "location/trelvos.hpp"
#include "observe/location_metrics.hpp"
#include "plugin/contract.hpp"
#include "utils/background.hpp"

namespace qivo::location {

// One started location: its name and its parts. Start-up fills the parts in before the location
// enters the registry; afterwards only the busy flags and the read position change (the position
// only inside the remote processing pass, which its flag keeps single). Shared by reference,
// never copied. Its parts are the ports the passes are built from (location/ports.hpp): the MySQL
// queue the event queue, the MySQL side the MySQL applier (both on one connection pool), the DBF
// side the DBF applier, the TRELVOS client the central service, the status file the status store.
class Location {
 public:
  explicit Location(std::string name) : name_(std::move(name)) {}
  Location(const Location&) = delete;
  Location& operator=(const Location&) = delete;

  // Also the MySQL database, the status file's name and the console tag.
  [[nodiscard]] const std::string& Name() const { return name_; }

  [[nodiscard]] MySqlQueue& Queue() { return queue_; }
  [[nodiscard]] const MySqlQueue& Queue() const { return queue_; }
  [[nodiscard]] MySqlSide& MySql() { return mysql_; }
  [[nodiscard]] const MySqlSide& MySql() const { return mysql_; }
  [[nodiscard]] DbfSide& Dbf() { return dbf_; }
  [[nodiscard]] const DbfSide& Dbf() const { return dbf_; }
  [[nodiscard]] TrelvosClient& Central() { return central_; }
  [[nodiscard]] StatusFileStore& StatusFile() { return status_; }
  [[nodiscard]] const StatusFileStore& StatusFile() const { return status_; }
  // The id of the last remote event applied.
  [[nodiscard]] ReadPosition& Position() { return position_; }
  [[nodiscard]] const ReadPosition& Position() const { return position_; }
  // The read position from the status file's last received success (0 when it holds none).
  void RestoreReadPosition();

  // The plugin told about every event: the built-in pass-through when none is configured; and
  // the path of the configured plugin executable, empty for the built-in one.
  [[nodiscard]] plugin::EventPlugin& Plugin() const { return *plugin_; }
  [[nodiscard]] const std::string& PluginPath() const { return pluginPath_; }
  void SetPlugin(std::shared_ptr<plugin::EventPlugin> plugin, std::string path) {
    plugin_ = std::move(plugin);
    pluginPath_ = std::move(path);
  }

  // What the passes, the intake, the plugin and the connection pools record.
  [[nodiscard]] observe::LocationMetrics& Metrics() const { return *metrics_; }
  [[nodiscard]] const std::shared_ptr<observe::LocationMetrics>& SharedMetrics() const {
    return metrics_;
  }

  // One flag per kind of pass: a pass of a kind runs only while it holds its flag.
  [[nodiscard]] utils::BusyFlag& LocalBusy() { return localBusy_; }
  [[nodiscard]] utils::BusyFlag& SendBusy() { return sendBusy_; }
  [[nodiscard]] utils::BusyFlag& RemoteBusy() { return remoteBusy_; }

 private:
  std::string name_;
  DbfSide dbf_;
  MySqlQueue queue_;
  MySqlSide mysql_;
  TrelvosClient central_;
  StatusFileStore status_;
  ReadPosition position_;
  utils::BusyFlag sendBusy_;
  utils::BusyFlag localBusy_;
  utils::BusyFlag remoteBusy_;
  std::shared_ptr<plugin::EventPlugin> plugin_;
  std::string pluginPath_;
  std::shared_ptr<observe::LocationMetrics> metrics_ = std::make_shared<observe::LocationMetrics>();
};

}  // namespace qivo::location

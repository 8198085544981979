#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "observe/location_metrics.hpp"
#include "plugin/contract.hpp"
#include "plugin/plugin_client.hpp"
#include "utils/error.hpp"

namespace qivo::app {

// How long a plugin call may take, and how restarts of a plugin that went down are spaced.
struct PluginSupervision {
  std::chrono::milliseconds CallTimeout{std::chrono::seconds(30)};
  // The first restart after the plugin went down is tried at the next call; while restarts fail,
  // or the restarted plugin goes down again before it answered a call, the waits between them
  // double from FirstRestartDelay up to MaxRestartDelay.
  std::chrono::milliseconds FirstRestartDelay{std::chrono::seconds(1)};
  std::chrono::milliseconds MaxRestartDelay{std::chrono::minutes(1)};
  // Where calls, calls that got no answer and restarts are counted; none when null.
  std::shared_ptr<observe::PluginCounters> Counters{};
};

// One running plugin process: its host client, which stops it, and the contract over its
// connection (whose calls time out).
struct RunningPlugin {
  std::shared_ptr<plugin::PluginClient> Client;
  std::shared_ptr<plugin::EventPlugin> Remote;
};

// Starts, connects and configures a fresh process of the plugin.
using PluginStarter = std::function<utils::Result<RunningPlugin>()>;

// A location's plugin that outlives its processes. A call that gets no answer, because the
// process died, its connection broke or it did not answer within the call time-out, stops the
// process and fails with an error of the kind kPluginDown naming the plugin and the cause; a
// later call starts a fresh process (see PluginSupervision for the spacing) and goes on with
// it. While the plugin is down and no restart is due, calls fail at once with kPluginDown. An
// error the plugin answered itself is returned unchanged and changes nothing.
//
// Calls may come from several tasks at once; one restart runs at a time. The running process is
// stopped when the last user lets go of this object.
class SupervisedPlugin final : public plugin::EventPlugin {
 public:
  SupervisedPlugin(std::string path, RunningPlugin first, PluginStarter restart,
                   PluginSupervision supervision);

  utils::Result<std::string> FilterEvent(const plugin::EventPluginArgs& args) override;
  utils::Result<std::string> PostEventoMySql(const plugin::EventPluginArgs& args) override;
  utils::Result<std::string> PostEventoODBC(const plugin::EventPluginArgs& args) override;
  utils::Result<std::string> SetConfigMySQL(const plugin::ConfigMYSQL& config) override;
  utils::Result<std::string> SetConfigODBC(const std::string& dirDBF) override;

 private:
  using Operation = std::function<utils::Result<std::string>(plugin::EventPlugin&)>;
  using Running = std::shared_ptr<const RunningPlugin>;

  utils::Result<std::string> call(std::string_view method, const Operation& operation);
  // The running process, restarted first when it is down and a restart is due.
  utils::Result<Running> running();
  // Stops `plugin`, which gave no answer to `method`, and says why the call failed.
  utils::Error wentDown(const Running& plugin, std::string_view method, const utils::Error& cause);
  void downLocked(std::string cause);

  const std::string path_;
  const PluginStarter restart_;
  const PluginSupervision supervision_;

  std::mutex mutex_;  // held during a restart too, so that one runs at a time
  Running current_;   // guarded by mutex_; null while the plugin is down
  // Guarded by mutex_: how often in a row the plugin went down or failed to restart since it
  // last answered, when the next restart is due, and the cause of the last of those.
  int downsInARow_ = 0;
  std::chrono::steady_clock::time_point nextRestart_;
  std::string lastCause_;
};

}  // namespace qivo::app

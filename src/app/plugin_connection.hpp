#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "app/supervised_plugin.hpp"
#include "plugin/contract.hpp"
#include "plugin/diagnostic_log.hpp"
#include "utils/error.hpp"

namespace qivo::app {

// The environment variable with the time-out of each plugin call, in whole seconds.
inline constexpr const char* kPluginTimeoutVariable = "QIVOSYNC_PLUGIN_TIMEOUT";

// The call time-out the environment sets: QIVOSYNC_PLUGIN_TIMEOUT seconds, 30 when it is not
// set; a value that is not a whole number of seconds above 0 is reported and 30 is used.
[[nodiscard]] std::chrono::milliseconds PluginCallTimeout();

// Settings of the plugin host that tests change; the agent uses the defaults.
struct PluginHostSettings {
  std::chrono::milliseconds StartTimeout{std::chrono::seconds(60)};
  plugin::DiagnosticLog Log{"plugin"};
  PluginSupervision Supervision{PluginCallTimeout()};
};

// A location's plugin as its record keeps it.
struct PluginConnection {
  std::shared_ptr<plugin::EventPlugin> EventPlugin;
  std::string Plugin;  // the plugin's path; empty with the built-in filter
};

// Connects the plugin of a location as its start requires:
// - no plugin path: the built-in defaultFilterEvent, no configuration calls;
// - otherwise the executable is started with the DBF folder as its one argument, connected,
//   watched (an interrupt or termination signal of the agent stops it), and told the DBF folder
//   (SetConfigODBC) and then the MySQL account (SetConfigMySQL). It is supervised (see
//   SupervisedPlugin): every call has the time-out of settings.Supervision, and a process that
//   died or hung is replaced by a fresh one, started and told the same.
//
// A path that does not exist or cannot be examined is an error ("[%s] No se encontro el plugin
// configurado: %v" / "[%s] Error al buscar el plugin: %v"); a failed configuration call returns
// the plugin's error unchanged. Both are logged. A plugin that cannot be started, connected or
// dispensed is fatal: a utils::Fault unwinds to the caller's recovery guard.
//
// The plugin process lives as long as the returned EventPlugin is used by anyone; when the last
// user lets go (the location was replaced, removed, or failed to start) it is stopped.
[[nodiscard]] utils::Result<PluginConnection> ConnectPlugin(
    std::string_view locationName, const std::string& pluginPath, const std::string& dirDBF,
    const plugin::ConfigMYSQL& mysql, const PluginHostSettings& settings = {});

}  // namespace qivo::app

/*
 * Turns a configured plugin path into an EventPlugin that the location's record can call.
 * ConnectPlugin checks the path, starts and configures a first process, then hands it to a
 * SupervisedPlugin together with a function that repeats both steps for a replacement. With no
 * path it gives the built-in filter and starts no process.
 */
#include "app/plugin_connection.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/default_filter.hpp"
#include "plugin/plugin_client.hpp"
#include "utils/log.hpp"
#include "utils/settings.hpp"

namespace qivo::app {

using utils::CtlError;
using utils::Error;

namespace {

// The examination's error as a message: "stat <path>: no such file or directory".
std::string StatError(const std::string& path, const std::error_code& error) {
  std::string text = error.message();
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char may hold in a localized message.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return "stat " + path + ": " + text;
}

}  // namespace

utils::Result<PluginConnection> ConnectPlugin(std::string_view locationName,
                                              const std::string& pluginPath,
                                              const std::string& dirDBF,
                                              const plugin::ConfigMYSQL& mysql,
                                              const PluginHostSettings& settings) {
  if (pluginPath.empty()) return PluginConnection{defaultFilterEvent(), ""};

  std::error_code examined;
  (void)std::filesystem::status(pluginPath, examined);
  if (examined) {
    const bool missing = examined == std::errc::no_such_file_or_directory;
    const std::string reason = StatError(pluginPath, examined);
    const Error error(
        missing ? fmt::format("[{}] No se encontro el plugin configurado: {}", locationName, reason)
                : fmt::format("[{}] Error al buscar el plugin: {}", locationName, reason));
    CtlError(error, "qivo::app.ConnectPlugin");
    return error;
  }

  plugin::ClientConfig config;
  config.Command = pluginPath;
  config.Arguments = {dirDBF};
  config.StartTimeout = settings.StartTimeout;
  config.Log = settings.Log;
  const auto callTimeout = settings.Supervision.CallTimeout;
  // Captures copies, not references: the restart function keeps this lambda and may run it long
  // after ConnectPlugin has returned. The client travels with the remote object obtained from it,
  // so both are handed over together.
  const auto start = [config, callTimeout]() -> utils::Result<RunningPlugin> {
    auto client = plugin::PluginClient::Create(config);
    client->WatchStopSignals();
    if (auto started = client->Start(); !started) return started.error();
    auto remote = client->DispenseEventPlugin(callTimeout);
    if (!remote) return remote.error();
    return RunningPlugin{std::move(client), std::move(*remote)};
  };
  // Also holds its own copies, for the same reason. The first failed call ends the configuration,
  // so MySQL settings are sent only after the DBF folder was accepted.
  const auto configure = [dirDBF, mysql](plugin::EventPlugin& remote) -> utils::Status {
    if (auto configured = remote.SetConfigODBC(dirDBF); !configured) return configured.error();
    if (auto configured = remote.SetConfigMySQL(mysql); !configured) return configured.error();
    return {};
  };

  auto first = start();
  // Only the first start throws; the same failure during a restart is returned as an error to
  // whoever called the restart function.
  if (!first) throw utils::Fault(first.error());
  if (auto configured = configure(*first->Remote); !configured) {
    CtlError(configured.error(), "qivo::app.ConnectPlugin");
    // Leaving here destroys the local `first`, and with it this function's hold on the process
    // just started.
    return configured.error();
  }
  // A fresh process of a plugin that went down is told the same as the first one.
  auto restart = [start, configure]() -> utils::Result<RunningPlugin> {
    auto fresh = start();
    if (!fresh) return fresh.error();
    if (auto configured = configure(*fresh->Remote); !configured) return configured.error();
    return fresh;
  };
  return PluginConnection{
      std::make_shared<SupervisedPlugin>(pluginPath, std::move(*first), std::move(restart),
                                         settings.Supervision),
      pluginPath};
}

// Whole seconds become milliseconds on return: the default of 30 gives 30000.
std::chrono::milliseconds PluginCallTimeout() {
  return utils::SecondsSetting(kPluginTimeoutVariable, std::chrono::seconds(30),
                               "qivo::app.PluginCallTimeout");
}

}  // namespace qivo::app

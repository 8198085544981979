#include "app/plugin_connection.hpp"

#include <fmt/format.h>

#include <cctype>
#include <filesystem>
#include <system_error>

#include "app/default_filter.hpp"
#include "plugin/plugin_client.hpp"
#include "utils/log.hpp"

namespace qivo::app {

using utils::CtlError;
using utils::Error;

namespace {

// The examination's error as a message: "stat <path>: no such file or directory".
std::string StatError(const std::string& path, const std::error_code& error) {
  std::string text = error.message();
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
  const auto client = plugin::PluginClient::Create(std::move(config));
  client->WatchStopSignals();
  if (auto started = client->Start(); !started) throw utils::Fault(started.error());
  auto remote = client->DispenseEventPlugin();
  if (!remote) throw utils::Fault(remote.error());

  if (auto configured = (*remote)->SetConfigODBC(dirDBF); !configured) {
    CtlError(configured.error(), "qivo::app.ConnectPlugin");
    return configured.error();
  }
  if (auto configured = (*remote)->SetConfigMySQL(mysql); !configured) {
    CtlError(configured.error(), "qivo::app.ConnectPlugin");
    return configured.error();
  }
  return PluginConnection{std::move(*remote), pluginPath};
}

}  // namespace qivo::app

#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "plugin/contract.hpp"
#include "plugin/gob.hpp"
#include "plugin/net_rpc.hpp"

// The contract carried over net/rpc: the calls "Plugin.FilterEvent" ... "Plugin.SetConfigODBC",
// with EventPluginArgs and ConfigMYSQL as gob structs and a []byte reply.
namespace qivo::plugin {

// The agent's side: implements the contract by remote calls. Calls may overlap; each waits for
// its reply at most `callTimeout` (without one, as long as the plugin takes). An error the plugin
// answered has the kind kRefused; one past the time-out, kDeadline.
class EventPluginRPCClient final : public EventPlugin {
 public:
  // `keepAlive` lives as long as this client: the plugin process and its connection.
  explicit EventPluginRPCClient(std::shared_ptr<net_rpc::Client> rpc,
                                std::shared_ptr<void> keepAlive = {},
                                std::optional<std::chrono::milliseconds> callTimeout = {});

  base::Result<std::string> FilterEvent(const EventPluginArgs& args) override;
  base::Result<std::string> PostEventoMySql(const EventPluginArgs& args) override;
  base::Result<std::string> PostEventoODBC(const EventPluginArgs& args) override;
  base::Result<std::string> SetConfigMySQL(const ConfigMYSQL& config) override;
  base::Result<std::string> SetConfigODBC(const std::string& dirDBF) override;

 private:
  base::Result<std::string> call(std::string_view serviceMethod,
                                 const net_rpc::BodyWriter& argument);
  // A call of one of the plugin's methods that take an event.
  base::Result<std::string> callWithEvent(std::string_view serviceMethod,
                                          const EventPluginArgs& args);

  std::shared_ptr<net_rpc::Client> rpc_;
  std::shared_ptr<void> keepAlive_;
  std::optional<std::chrono::milliseconds> callTimeout_;
};

// The plugin's side: answers the calls with Impl.
struct EventPluginRPCServer {
  std::shared_ptr<EventPlugin> Impl;

  // Adds the "Plugin.*" methods to `server`.
  void Register(net_rpc::Server& server) const;
};

// The records as gob values (also used by the tests and the fuzz targets).
void EncodeEventPluginArgs(gob::Encoder& encoder, std::string& out, const EventPluginArgs& args);
void EncodeConfigMYSQL(gob::Encoder& encoder, std::string& out, const ConfigMYSQL& config);
[[nodiscard]] base::Result<EventPluginArgs> DecodeEventPluginArgs(const gob::Value& value);
[[nodiscard]] base::Result<ConfigMYSQL> DecodeConfigMYSQL(const gob::Value& value);

}  // namespace qivo::plugin

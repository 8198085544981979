#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

// The event-plugin contract: what the agent asks of a location's plugin around every event, the
// same whether the plugin is the built-in pass-through filter, an executable written with
// HashiCorp's go-plugin, or one written in C++ with this library.
namespace qivo::plugin {

// The kind of processing: "local" for events of this site taken from the local queue, "remoto"
// for events received from the central service. A text on the wire; other values pass through.
using TipoProcesamiento = std::string;
inline constexpr std::string_view kProcesamientoLocal = "local";
inline constexpr std::string_view kProcesamientoRemoto = "remoto";

// Argument of FilterEvent, PostEventoMySql and PostEventoODBC.
struct EventPluginArgs {
  ::qivo::plugin::TipoProcesamiento TipoProcesamiento;
  std::string TipoEvento;  // the event document's "type" attribute
  std::string Evento;      // the event document (XML), as bytes
};

// Argument of SetConfigMySQL: the MySQL account of the agent and the location's name, which is
// also its database name.
struct ConfigMYSQL {
  std::string User;
  std::string Pswd;
  std::string Host;
  std::string Port;
  std::string Name;
};

// The five operations. Each returns bytes or an error; only FilterEvent's bytes are used (they
// are the event the agent then applies). A plugin must accept calls from several threads at once.
class EventPlugin {
 public:
  virtual ~EventPlugin() = default;

  virtual base::Result<std::string> FilterEvent(const EventPluginArgs& args) = 0;
  virtual base::Result<std::string> PostEventoMySql(const EventPluginArgs& args) = 0;
  virtual base::Result<std::string> PostEventoODBC(const EventPluginArgs& args) = 0;
  virtual base::Result<std::string> SetConfigMySQL(const ConfigMYSQL& config) = 0;
  virtual base::Result<std::string> SetConfigODBC(const std::string& dirDBF) = 0;
};

// Handshake values shared by the agent, this library and every plugin executable.
inline constexpr std::string_view kCookieKey = "FILTER_EVENT_PLUGIN";
inline constexpr std::string_view kCookieValue = "qvs";
inline constexpr int kCoreProtocolVersion = 1;
inline constexpr int kAppProtocolVersion = 1;
inline constexpr std::string_view kPluginName = "eventos";
inline constexpr std::string_view kNetRpcProtocol = "netrpc";
inline constexpr int kMinPort = 10000;
inline constexpr int kMaxPort = 25000;

}  // namespace qivo::plugin

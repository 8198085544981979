#include "plugin/event_plugin_rpc.hpp"

#include <utility>

namespace qivo::plugin {

using base::Error;

namespace {

// Field order sets the field numbers on the wire, and the encoder below lists its values in the
// same order. The gob encoder recognises a type by the address of this object, so it must stay one
// long-lived object for its definition to be sent just once per encoder.
const gob::StructType kEventPluginArgsType{"EventPluginArgs",
                                           {{"TipoProcesamiento", gob::Plain::kString},
                                            {"TipoEvento", gob::Plain::kString},
                                            {"Evento", gob::Plain::kBytes}}};
const gob::StructType kConfigMYSQLType{"ConfigMYSQL",
                                       {{"User", gob::Plain::kString},
                                        {"Pswd", gob::Plain::kString},
                                        {"Host", gob::Plain::kString},
                                        {"Port", gob::Plain::kString},
                                        {"Name", gob::Plain::kString}}};

// Wraps one operation of Impl as a net/rpc method taking a decoded argument.
template <class Decode, class Operation>
net_rpc::Method MethodOf(Decode decode, Operation operation) {
  return [decode, operation](const gob::Value& argument) -> base::Result<net_rpc::Reply> {
    auto decoded = decode(argument);
    if (!decoded) return decoded.error();
    auto result = operation(*decoded);
    if (!result) return result.error();
    return net_rpc::Reply{net_rpc::BytesBody(std::move(*result)), {}};
  };
}

}  // namespace

// Values are matched to the type's fields by position alone; swapping the first two would compile
// and send them under each other's names.
void EncodeEventPluginArgs(gob::Encoder& encoder, std::string& out, const EventPluginArgs& args) {
  encoder.EncodeStruct(
      out, kEventPluginArgsType,
      {gob::FieldValue::Text(args.TipoProcesamiento), gob::FieldValue::Text(args.TipoEvento),
       gob::FieldValue::Text(args.Evento)});
}

void EncodeConfigMYSQL(gob::Encoder& encoder, std::string& out, const ConfigMYSQL& config) {
  encoder.EncodeStruct(out, kConfigMYSQLType,
                       {gob::FieldValue::Text(config.User), gob::FieldValue::Text(config.Pswd),
                        gob::FieldValue::Text(config.Host), gob::FieldValue::Text(config.Port),
                        gob::FieldValue::Text(config.Name)});
}

base::Result<EventPluginArgs> DecodeEventPluginArgs(const gob::Value& value) {
  auto tipoProcesamiento = gob::StringField(value, "TipoProcesamiento");
  if (!tipoProcesamiento) return tipoProcesamiento.error();
  auto tipoEvento = gob::StringField(value, "TipoEvento");
  if (!tipoEvento) return tipoEvento.error();
  auto evento = gob::BytesField(value, "Evento");
  if (!evento) return evento.error();
  return EventPluginArgs{std::move(*tipoProcesamiento), std::move(*tipoEvento), std::move(*evento)};
}

base::Result<ConfigMYSQL> DecodeConfigMYSQL(const gob::Value& value) {
  ConfigMYSQL config;
  std::pair<const char*, std::string*> fields[] = {{"User", &config.User},
                                                   {"Pswd", &config.Pswd},
                                                   {"Host", &config.Host},
                                                   {"Port", &config.Port},
                                                   {"Name", &config.Name}};
  for (auto& [name, target] : fields) {
    auto text = gob::StringField(value, name);
    if (!text) return text.error();
    *target = std::move(*text);
  }
  return config;
}

// --- client -----------------------------------------------------------------------------------

EventPluginRPCClient::EventPluginRPCClient(std::shared_ptr<net_rpc::Client> rpc,
                                           std::shared_ptr<void> keepAlive,
                                           std::optional<std::chrono::milliseconds> callTimeout)
    : rpc_(std::move(rpc)), keepAlive_(std::move(keepAlive)), callTimeout_(callTimeout) {}

base::Result<std::string> EventPluginRPCClient::call(std::string_view serviceMethod,
                                                     const net_rpc::BodyWriter& argument) {
  std::optional<net_rpc::Client::Deadline> deadline;
  if (callTimeout_) deadline = std::chrono::steady_clock::now() + *callTimeout_;
  auto reply = rpc_->Call(serviceMethod, argument, deadline);
  if (!reply) return reply.error();
  if (auto ok = gob::ExpectKind(*reply, gob::Value::Kind::kBytes, "reply"); !ok) {
    return ok.error();
  }
  return std::move(reply->text);
}

base::Result<std::string> EventPluginRPCClient::callWithEvent(std::string_view serviceMethod,
                                                              const EventPluginArgs& args) {
  return call(serviceMethod, [&args](gob::Encoder& encoder, std::string& out) {
    EncodeEventPluginArgs(encoder, out, args);
  });
}

base::Result<std::string> EventPluginRPCClient::FilterEvent(const EventPluginArgs& args) {
  return callWithEvent("Plugin.FilterEvent", args);
}

base::Result<std::string> EventPluginRPCClient::PostEventoMySql(const EventPluginArgs& args) {
  return callWithEvent("Plugin.PostEventoMySql", args);
}

base::Result<std::string> EventPluginRPCClient::PostEventoODBC(const EventPluginArgs& args) {
  return callWithEvent("Plugin.PostEventoODBC", args);
}

base::Result<std::string> EventPluginRPCClient::SetConfigMySQL(const ConfigMYSQL& config) {
  return call("Plugin.SetConfigMySQL", [&config](gob::Encoder& encoder, std::string& out) {
    EncodeConfigMYSQL(encoder, out, config);
  });
}

base::Result<std::string> EventPluginRPCClient::SetConfigODBC(const std::string& dirDBF) {
  return call("Plugin.SetConfigODBC", [&dirDBF](gob::Encoder& encoder, std::string& out) {
    encoder.EncodeSingleton(out, gob::Plain::kString, gob::FieldValue::Text(dirDBF));
  });
}

// --- server -----------------------------------------------------------------------------------

void EventPluginRPCServer::Register(net_rpc::Server& server) const {
  const std::shared_ptr<EventPlugin> impl = Impl;
  auto args = [](const gob::Value& value) { return DecodeEventPluginArgs(value); };
  server.Register("Plugin.FilterEvent", MethodOf(args, [impl](const EventPluginArgs& a) {
                    return impl->FilterEvent(a);
                  }));
  server.Register("Plugin.PostEventoMySql", MethodOf(args, [impl](const EventPluginArgs& a) {
                    return impl->PostEventoMySql(a);
                  }));
  server.Register("Plugin.PostEventoODBC", MethodOf(args, [impl](const EventPluginArgs& a) {
                    return impl->PostEventoODBC(a);
                  }));
  server.Register("Plugin.SetConfigMySQL",
                  MethodOf([](const gob::Value& value) { return DecodeConfigMYSQL(value); },
                           [impl](const ConfigMYSQL& c) { return impl->SetConfigMySQL(c); }));
  server.Register("Plugin.SetConfigODBC",
                  MethodOf(
                      [](const gob::Value& value) -> base::Result<std::string> {
                        if (auto ok = gob::ExpectKind(value, gob::Value::Kind::kString, "dirDBF");
                            !ok) {
                          return ok.error();
                        }
                        return value.text;
                      },
                      [impl](const std::string& dir) { return impl->SetConfigODBC(dir); }));
}

}  // namespace qivo::plugin

#include "server/locations.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <optional>

#include "location/location.hpp"
#include "server/reply.hpp"
#include "utils/console.hpp"
#include "utils/log.hpp"

namespace qivo::server {
namespace {

// The endpoints' client for TRELVOS: 30 seconds for the whole exchange.
platform::HttpClient& TrelvosClient() {
  static platform::HttpClient client(platform::kHttpTimeout);
  return client;
}

void ReplyNotFound(Response& response) {
  ReplyJson(response, 404, {{"msg", "Ubicacion no existe"}});
}

// Reads the body of POST or PUT; on failure the reply is written and nothing is returned. The
// server has read the whole body before a handler runs, so "Error al leer el JSON" never arises
// here.
std::optional<LocationRequest> readBody(const Request& request, Response& response) {
  auto parsed = ParseLocationRequest(request.body);
  if (!parsed) {
    utils::CtlError(parsed.error().Wrap("Estructura de JSON incorrecta: "),
                    "qivo::server::{anonymous}.readBody");
    ReplyJson(response, 400, {{"msg", "Estructura de JSON incorrecta"}});
    return std::nullopt;
  }
  // The RFC names the location's database and status file: nothing else may reach them.
  if (auto valid = CheckRFC(parsed->RFC); !valid) {
    utils::CtlError(valid.error().Wrap("Estructura de JSON incorrecta: "),
                    "qivo::server::{anonymous}.readBody");
    ReplyJson(response, 400,
              {{"msg", "Estructura de JSON incorrecta"}, {"error", valid.error().message()}});
    return std::nullopt;
  }
  return std::move(*parsed);
}

}  // namespace

utils::Result<location::ApiKeyResponse> requestApiKey(const LocationRequest& body,
                                                      platform::HttpClient& client,
                                                      Response& response) {
  auto address = ApiKeyValidAddress(body.ApiHost);
  if (!address) {
    // Nothing can be sent: the same answer as an address the client cannot reach, with the
    // reason for the installer.
    ReplyJson(response, 400,
              {{"msg", "No hay conectividad con TRELVOS"}, {"error", address.error().message()}});
    return utils::Reported(address.error(), "qivo::server.requestApiKey");
  }
  auto checked = location::CheckApiKey(client, *address, {body.RFC, body.ApiKey});
  if (checked.answer) return checked.answer;
  const utils::Error& failure = checked.answer.error();
  switch (failure.kind()) {
    case utils::ErrorKind::kAnswerCutShort:
      ReplyJson(response, 500, {{"msg", "Problemas al leer el body"}});
      break;
    case utils::ErrorKind::kBadAnswer:
      ReplyJson(response, 500, {{"msg", "Error al recibir respuesta de TRELVOS"}});
      break;
    case utils::ErrorKind::kRefused:
      ReplyJson(response, 400,
                {{"msg", failure.message()}, {"ruta", *address}, {"code", checked.status}});
      break;
    default:
      ReplyJson(response, 400, {{"msg", "No hay conectividad con TRELVOS"}});
  }
  return failure;
}

namespace {

// The location that a POST or PUT body describes, once TRELVOS has accepted its api key: named
// from the rfc and the location number, plugin left to the change. On failure the reply is
// written and nothing is returned.
std::optional<LocationEntry> checkedLocation(const Request& request, Response& response) {
  const auto body = readBody(request, response);
  if (!body) return std::nullopt;
  auto checked = requestApiKey(*body, TrelvosClient(), response);
  if (!checked) {
    utils::CtlError(checked.error(), "qivo::server::{anonymous}.checkedLocation");
    return std::nullopt;
  }
  return LocationEntry{LocationName(body->RFC, checked->IdUbicacion), body->DirDBF, body->ApiHost,
                       body->ApiKey};
}

}  // namespace

void ListLocations(const AgentPort& agent, const Request&, Response& response) {
  const auto entries = agent.RunningLocations();
  nlohmann::json rows = nullptr;
  for (const auto& [apiKey, loc] : entries) {
    rows.push_back({{"name", loc->Name()}, {"status", loc->StatusFile().GetJSON()}});
  }
  ReplyJson(response, 200, {{"rows", std::move(rows)}, {"total", entries.size()}});
}

void PostLocation(AgentPort& agent, const Request& request, Response& response) {
  utils::ConsoleWrite(fmt::format("Qivo's request:\n{}\n", MaskApiKeys(request.body)));

  const auto cia = checkedLocation(request, response);
  if (!cia) return;
  auto created = agent.CreateLocation(*cia);
  if (!created) {
    utils::CtlError(created.error(), "qivo::server.PostLocation");
    ReplyJson(response, 500,
              {{"msg", "Error al crear Ubicacion, por favor comprobar directorio y esquemas"},
               {"error", created.error().message()}});
    return;
  }
  if (!*created) {
    ReplyJson(response, 200,
              {{"msg", "La ubicacion ya esta registrada"}, {"X_ApiKey", cia->apiKey}});
    return;
  }
  ReplyJson(
      response, 201,
      {{"msg", "La ubicacion ha sido creada"}, {"name", cia->name}, {"X_ApiKey", cia->apiKey}});
}

void GetStatus(const AgentPort& agent, const Request& request, Response& response) {
  const auto loc = agent.FindLocation(PathParameter(request));
  if (loc == nullptr) {
    ReplyNotFound(response);
    return;
  }
  ReplyJson(response, 200, loc->StatusFile().GetJSON());
}

void UpdateLocation(AgentPort& agent, const Request& request, Response& response) {
  if (agent.FindLocation(PathParameter(request)) == nullptr) {
    ReplyNotFound(response);
    return;
  }
  const auto cia = checkedLocation(request, response);
  if (!cia) return;
  // A plugin that cannot be started unwinds from here to the server's recovery (500, no body),
  // after the previous entry was put back.
  if (auto updated = agent.UpdateLocation(*cia); !updated) {
    utils::CtlError(updated.error(), "qivo::server.UpdateLocation");
    ReplyJson(response, 500,
              {{"msg", "Error al actualizar una ubicacion"}, {"error", updated.error().message()}});
    return;
  }
  ReplyJson(
      response, 200,
      {{"msg", "La ubicacion ha sido Modificada"}, {"name", cia->name}, {"X_ApiKey", cia->apiKey}});
}

void RemoveLocation(AgentPort& agent, const Request& request, Response& response) {
  const std::string apiKey = PathParameter(request);
  if (agent.FindLocation(apiKey) == nullptr) {
    ReplyNotFound(response);
    return;
  }
  if (auto removed = agent.RemoveLocation(apiKey); !removed) {
    utils::CtlError(removed.error(), "qivo::server.RemoveLocation");
    ReplyJson(response, 500,
              {{"msg", "Error al borrar una ubicacion"}, {"error", removed.error().message()}});
    return;
  }
  ReplyJson(response, 200, {{"msg", "Ubicacion eliminada"}});
}

}  // namespace qivo::server

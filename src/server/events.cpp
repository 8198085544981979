#include "server/events.hpp"

#include "app/locations.hpp"
#include "app/passes.hpp"
#include "location/events.hpp"
#include "location/location.hpp"
#include "server/reply.hpp"
#include "utils/log.hpp"

namespace qivo::server {

void PostEvent(const Request& request, Response& response) {
  const std::string apikey = request.Header("X_ApiKey");
  const auto loc = app::Locations().Find(apikey);
  if (loc == nullptr) {
    ReplyJson(response, 400, {{"msg", "Ubicacion no existe"}});
    return;
  }
  // The server has read the whole body before the handler runs; a body that cannot be read
  // never gets here.
  if (auto parsed = location::ParseEvent(request.body); !parsed) {
    utils::CtlError(parsed.error(), "qivo::server.PostEvent");
    ReplyJson(response, 400,
              {{"msg", "Estructora de XML incorrecta"}, {"error", parsed.error().message()}});
    return;
  }
  auto id = loc->MySQL.InsertEvent(request.body);
  if (!id) {
    utils::CtlError(id.error(), "qivo::server.PostEvent");
    ReplyJson(response, 500,
              {{"msg", "Error al insertar evento"}, {"error", id.error().message()}});
    return;
  }
  loc->Metrics->Queued(*id);
  app::StartProcessLocalEvents(apikey);
  app::StartSyncSend(apikey);
  ReplyJson(response, 201, {{"msg", "Evento Insertado"}, {"id", *id}});
}

}  // namespace qivo::server

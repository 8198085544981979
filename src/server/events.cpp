#include "server/events.hpp"

#include <boost/asio/post.hpp>
#include <optional>

#include "location/event.hpp"
#include "location/location.hpp"
#include "server/reply.hpp"
#include "utils/log.hpp"

namespace qivo::server {
namespace {

// Larger documents are read on a worker, so that one big post does not hold up every connection.
constexpr std::size_t kCheckedOnIoThread = 64 * 1024;

Response JsonAnswer(int status, const nlohmann::json& body) {
  Response response;
  ReplyJson(response, status, body);
  return response;
}

// The posted document read once into the event that is queued; the reader's error when it is not
// a well-formed event.
utils::Result<location::Event> ReadPosted(const std::string& body) {
  auto event = location::ReadEvent(body);
  if (!event) utils::CtlError(event.error(), "qivo::server.PostEvent");
  return event;
}

// The answer to a document that is not a well-formed event.
Response Refusal(const utils::Error& unread) {
  return JsonAnswer(400, {{"msg", "Estructora de XML incorrecta"}, {"error", unread.message()}});
}

// The answer once the insert has ended; a queued event starts the location's passes.
Response Queued(AgentPort& agent, const AgentPort::Record& loc,
                const utils::Result<std::int64_t>& id) {
  if (!id) {
    utils::CtlError(id.error(), "qivo::server.PostEvent");
    // A database that is down, hangs or has no connection to spare is a passing state: the
    // desktop is to post again later.
    const auto kind = id.error().kind();
    const int status =
        kind == utils::ErrorKind::kDatabaseDown || kind == utils::ErrorKind::kTooManyConns ? 503
                                                                                           : 500;
    return JsonAnswer(status,
                      {{"msg", "Error al insertar evento"}, {"error", id.error().message()}});
  }
  loc->Metrics().Queued(*id);
  agent.EventQueued(loc);
  return JsonAnswer(201, {{"msg", "Evento Insertado"}, {"id", *id}});
}

Response UnknownLocation() { return JsonAnswer(400, {{"msg", "Ubicacion no existe"}}); }

}  // namespace

std::optional<Response> AdmitEvent(const AgentPort& agent, const Request& request) {
  if (agent.FindLocation(request.Header("X_ApiKey")) == nullptr) return UnknownLocation();
  return std::nullopt;
}

void PostEvent(AgentPort& agent, const Request& request, const utils::Executors& executors,
               Responder respond) {
  auto loc = agent.FindLocation(request.Header("X_ApiKey"));
  if (loc == nullptr) {  // removed while its body arrived
    respond(UnknownLocation());
    return;
  }
  // The server has read the whole body before the handler runs; a body that cannot be read
  // never gets here. The request stays valid until the answer.
  if (request.body.size() > kCheckedOnIoThread) {
    boost::asio::post(executors.blocking, [&agent, &request, loc, respond] {
      auto event = ReadPosted(request.body);
      respond(event ? Queued(agent, loc, loc->Queue().InsertEvent(event->bytes))
                    : Refusal(event.error()));
    });
    return;
  }
  auto event = ReadPosted(request.body);
  if (!event) {
    respond(Refusal(event.error()));
    return;
  }
  // The location stays alive with the answer that waits for its insert.
  loc->Queue().InsertEventAsync(
      executors, std::move(event->bytes),
      [&agent, loc, respond = std::move(respond)](utils::Result<std::int64_t> id) {
        respond(Queued(agent, loc, id));
      });
}

}  // namespace qivo::server

#pragma once

#include <optional>

#include "server/agent_port.hpp"
#include "server/http_message.hpp"

namespace qivo::server {

// POST /dovrel/v1/events: takes one event document for the location named by the header
// X_ApiKey, queues it unchanged and answers 201 with its queue number, then starts a local
// processing pass and a sending pass for the location without waiting for them. Never blocks the
// io thread: the insert is answered there, or runs on a worker while the queue is being read; a
// large document is checked on a worker too.
// Its admission, once the headers are in: a key that names no location is answered 400
// "Ubicacion no existe" at once, and the body is never read.
std::optional<Response> AdmitEvent(const AgentPort& agent, const Request& request);

void PostEvent(AgentPort& agent, const Request& request, const utils::Executors& executors,
               Responder respond);

}  // namespace qivo::server

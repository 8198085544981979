#pragma once

#include "server/http_message.hpp"

namespace qivo::server {

// POST /dovrel/v1/events: takes one event document for the location named by the header
// X_ApiKey, queues it unchanged and answers 201 with its queue number, then starts a local
// processing pass and a sending pass for the location without waiting for them.
void PostEvent(const Request& request, Response& response);

}  // namespace qivo::server

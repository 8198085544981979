#pragma once

#include "server/agent_port.hpp"
#include "server/http_message.hpp"

namespace qivo::server {

// POST /dovrel/v1/locations/:apikey/held/:direction/:id/retry and …/skip: an operator's way past
// the event that holds a stream ("local" or "remote"). 404 for an unknown location, 400 for a
// direction or id that does not read, 409 unless that event holds that stream now (or while a
// pass of it runs on), else 200 with the outcome: `msg`, `outcome` and `held` (what holds the
// stream afterwards, null when it flows).
void PostHeldRetry(AgentPort& agent, const Request& request, Response& response);
void PostHeldSkip(AgentPort& agent, const Request& request, Response& response);

}  // namespace qivo::server

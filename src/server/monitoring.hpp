#pragma once

#include <chrono>

#include "server/agent_port.hpp"
#include "server/http_message.hpp"

// The monitoring endpoints of the local API. Metrics and health carry names, counts and ids only,
// so monitoring systems on the network may read them; the held event and the status page show
// documents and errors, so they are for the clients that may administer the locations.
namespace qivo::server {

// The environment variable with how long, in whole seconds, a stream may be held or the central
// service silent before the health check answers 503.
inline constexpr const char* kHealthThresholdVariable = "QIVOSYNC_HEALTH_THRESHOLD";
inline constexpr std::chrono::seconds kDefaultHealthThreshold{600};

// The threshold of this process, read from the environment once (a value that does not read is
// logged and the default is used).
[[nodiscard]] std::chrono::seconds HealthThreshold();

// GET /dovrel/v1/metrics: the Prometheus text exposition format.
void GetMetrics(const AgentPort& agent, const Request& request, Response& response);
// GET /dovrel/v1/health: 200 and a summary while every location flows, 503 and the reasons.
void GetHealth(const AgentPort& agent, const Request& request, Response& response);
// GET /dovrel/v1/locations/:apikey/held: per direction the held event's id, document and error
// (null for a stream that flows); 404 for a key that is not registered.
void GetHeldEvents(const AgentPort& agent, const Request& request, Response& response);
// GET /dovrel/v1/status/: the status page (HTML); its address typed without the final "/" is
// redirected to it, since the page's own address ends with one.
void GetStatusPage(const AgentPort& agent, const Request& request, Response& response);
void RedirectToStatusPage(const Request& request, Response& response);

}  // namespace qivo::server

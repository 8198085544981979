#pragma once

#include "location/trelvos.hpp"
#include "platform/http_client.hpp"
#include "server/agent_port.hpp"
#include "server/http_message.hpp"
#include "server/location_request.hpp"
#include "utils/error.hpp"

namespace qivo::server {

// The location administration endpoints of the local API. POST and PUT first ask TRELVOS whether
// the api key is valid for the body's rfc; its answer gives the number of the location's name.

// GET /dovrel/v1/locations: {"rows":[{"name","status"}...],"total"}; rows is null when empty.
void ListLocations(const AgentPort& agent, const Request& request, Response& response);
// POST /dovrel/v1/locations: registers a location (201), or answers 200 when its api key is
// registered already.
void PostLocation(AgentPort& agent, const Request& request, Response& response);
// GET /dovrel/v1/locations/:apikey: the location's status document.
void GetStatus(const AgentPort& agent, const Request& request, Response& response);
// PUT /dovrel/v1/locations/:apikey: replaces the entry of the body's api key.
void UpdateLocation(AgentPort& agent, const Request& request, Response& response);
// DELETE /dovrel/v1/locations/:apikey: removes the location from config.json and the registry.
void RemoveLocation(AgentPort& agent, const Request& request, Response& response);

// The api-key check: POST of {"rfc","apikey"} to the check's address with a `client` bounded by
// its time-out. On failure the error reply has been written into `response` and the error is
// returned (logged where it arose).
[[nodiscard]] utils::Result<location::ApiKeyResponse> requestApiKey(const LocationRequest& body,
                                                                    platform::HttpClient& client,
                                                                    Response& response);

}  // namespace qivo::server

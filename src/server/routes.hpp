#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "server/agent_port.hpp"
#include "server/router.hpp"

namespace qivo::server {

inline constexpr const char* kVersion = "1.20.3";

// The greeting page's text: the version and the full path of the logs folder (the working
// folder joined with "logs"; just "logs" when the working folder is unknown).
std::string GreetingText(const std::filesystem::path& workingFolder);

// The route table of the local API, in registration order: the greeting, then the group
// /dovrel/v1 with the hello check, the event intake, the location endpoints and the monitoring
// views (metrics, health, held events, status page). The handlers reach the agent through
// `agent`, which must outlive the routes.
std::vector<Route> ApiRoutes(AgentPort& agent);

}  // namespace qivo::server

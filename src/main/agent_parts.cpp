#include "main/agent_parts.hpp"

#include "app/location_start.hpp"
#include "main/routes.hpp"
#include "server/routines.hpp"

namespace qivo::main {

AgentParts ProductionParts() {
  AgentParts parts;
  parts.startLocation = [](const app::CIA& cia) { return app::StartLocation(cia); };
  parts.passes.remotePass = [](const std::string& apiKey) {
    (void)server::StartProcesRemoteEvents(apiKey);
  };
  parts.passes.localPass = [](const std::string& apiKey) {
    (void)server::StartProcessLocalEvents(apiKey);
  };
  parts.passes.sendPass = [](const std::string& apiKey) { (void)server::StartSyncSend(apiKey); };
  parts.routes = ApiRoutes();
  return parts;
}

}  // namespace qivo::main

/*
 * Fills the agent's set of parts with the real ones: lambdas that forward to the app functions for
 * location start and passes, and the server's API routes.
 */
#include "main/agent_parts.hpp"

#include "app/location_start.hpp"
#include "app/passes.hpp"
#include "server/routes.hpp"

namespace qivo::main {

AgentParts ProductionParts() {
  AgentParts parts;
  parts.startLocation = [](const app::CIA& cia) { return app::StartLocation(cia); };
  // The pass's result is dropped on purpose.
  parts.passes.remotePass = [](const std::string& apiKey) {
    (void)app::StartProcesRemoteEvents(apiKey);
  };
  parts.passes.localPass = [](const std::string& apiKey) {
    (void)app::StartProcessLocalEvents(apiKey);
  };
  parts.passes.sendPass = [](const std::string& apiKey) { (void)app::StartSyncSend(apiKey); };
  parts.routes = server::ApiRoutes();
  return parts;
}

}  // namespace qivo::main

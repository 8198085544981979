#include "main/agent_parts.hpp"

#include "main/routes.hpp"

namespace qivo::main {

AgentParts ProductionParts() {
  AgentParts parts;
  parts.startLocation = [](const app::CIA& cia) -> utils::Status {
    return utils::Error("no se puede iniciar la ubicacion " + cia.Name +
                        ": esta version no incluye el inicio de ubicaciones con MySQL");
  };
  parts.routes = ApiRoutes();
  return parts;
}

}  // namespace qivo::main

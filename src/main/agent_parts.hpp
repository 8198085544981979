#pragma once

#include "main/startup.hpp"

namespace qivo::main {

// The agent as shipped: the location start-up, the passes and the full route table.
AgentParts ProductionParts();

}  // namespace qivo::main

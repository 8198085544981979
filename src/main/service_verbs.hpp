#pragma once

#include <string>

#include "platform/service_manager.hpp"
#include "utils/error.hpp"

namespace qivo::main {

// The agent's identity towards the service manager.
platform::ServiceIdentity AgentServiceIdentity();

// Carries out one of "install", "uninstall", "start", "stop", "restart" (exact case). Any
// other word is the error "Unknown action <word>".
[[nodiscard]] utils::Status RunVerb(const std::string& verb);

// Runs a verb and reports a failure as "Failed to <verb> Qivo Sync: <error>" in the error log.
void RunVerbAndReport(const std::string& verb);

}  // namespace qivo::main

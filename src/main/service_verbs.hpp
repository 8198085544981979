#pragma once

#include <filesystem>
#include <string>

#include "platform/service_manager.hpp"
#include "utils/error.hpp"

namespace qivo::main {

// The agent's identity towards the service manager.
platform::ServiceIdentity AgentServiceIdentity();

// The agent's service unit for the executable at `executable`: it writes config.json, logs/ and
// status/ beside it, or, where one of them is a symbolic link (as in the Debian package, whose
// program folder is read-only), in the folder the link leads to. The links are read in
// `filesFolder`, by default the executable's folder; a package's staging folder is read before
// the files are where `executable` names them.
[[nodiscard]] platform::ServiceUnit AgentServiceUnit(const std::filesystem::path& executable,
                                                     const std::filesystem::path& filesFolder = {});

// Carries out one of "install", "uninstall", "start", "stop", "restart" (exact case). Any
// other word is the error "Unknown action <word>".
[[nodiscard]] utils::Status RunVerb(const std::string& verb);

// Runs a verb and reports a failure as "Failed to <verb> Qivo Sync: <error>" in the error log.
void RunVerbAndReport(const std::string& verb);

}  // namespace qivo::main

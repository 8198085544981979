#include "main/service_verbs.hpp"

#include <algorithm>
#include <array>

#include "utils/log.hpp"

namespace qivo::main {

platform::ServiceIdentity AgentServiceIdentity() {
  return {"QIVOSYNC", "Qivo Sync", "Servidor Qivo SYNC"};
}

utils::Status RunVerb(const std::string& verb) {
  constexpr std::array<std::string_view, 5> kVerbs = {"install", "uninstall", "start", "stop",
                                                      "restart"};
  if (std::find(kVerbs.begin(), kVerbs.end(), verb) == kVerbs.end()) {
    return utils::Error("Unknown action " + verb);
  }
  auto manager = platform::OpenServiceManager(AgentServiceIdentity());
  if (!manager) return manager.error();
  auto& service = **manager;
  if (verb == "install") {
    auto executable = platform::ExecutablePath();
    if (!executable) return executable.error();
    return service.Install(*executable);
  }
  if (verb == "uninstall") return service.Uninstall();
  if (verb == "start") return service.Start();
  if (verb == "stop") return service.Stop();
  if (auto stopped = service.Stop(); !stopped) return stopped;
  return service.Start();
}

void RunVerbAndReport(const std::string& verb) {
  if (auto done = RunVerb(verb); !done) {
    utils::CtlError(utils::Error("Failed to " + verb + " " + AgentServiceIdentity().displayName +
                                 ": " + done.error().message()),
                    "qivo::main.RunVerbAndReport");
  }
}

}  // namespace qivo::main

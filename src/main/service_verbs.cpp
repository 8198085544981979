/*
 * Turns a command-line word into a service-manager operation and works out which folders the
 * installed service must be able to write. RunVerbAndReport wraps RunVerb, which checks the word,
 * opens the service manager and calls the matching operation. For an install it first builds the
 * unit from the executable's path, following symbolic links beside it and reducing the folders
 * found to the outermost ones. Failures travel back as a status and are logged in one place.
 */
#include "main/service_verbs.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "utils/log.hpp"

namespace qivo::main {
namespace {

// `folders` without those inside another of them (status/ inside the data folder adds
// nothing), in their order, each once.
std::vector<std::filesystem::path> OutermostFolders(
    const std::vector<std::filesystem::path>& folders) {
  // The test is purely on the path text. Against /a, the folder /a/b gives "b" and /a itself gives
  // ".", both inside, while /c gives "../c", which is not. An empty result means the two cannot be
  // compared, as with an absolute and a relative path.
  const auto inside = [](const std::filesystem::path& folder, const std::filesystem::path& outer) {
    const auto rest = folder.lexically_relative(outer);
    return !rest.empty() && *rest.begin() != "..";
  };
  std::vector<std::filesystem::path> kept;
  for (const auto& folder : folders) {
    const bool covered = std::any_of(kept.begin(), kept.end(),
                                     [&](const auto& outer) { return inside(folder, outer); });
    if (!covered) {
      // An outer folder may come after its inner ones: with /d/logs kept, the arrival of /d
      // removes it and takes its place at the end.
      std::erase_if(kept, [&](const auto& k) { return inside(k, folder); });
      kept.push_back(folder);
    }
  }
  return kept;
}

}  // namespace

// Both main and RunVerb take the identity from here, so the verbs address the same service that
// the agent runs as.
platform::ServiceIdentity AgentServiceIdentity() {
  return {"QIVOSYNC", "Qivo Sync", "Servidor Qivo SYNC"};
}

platform::ServiceUnit AgentServiceUnit(const std::filesystem::path& executable,
                                       const std::filesystem::path& filesFolder) {
  struct OwnFile {
    const char* name;
    bool isFolder;
  };
  // What the agent writes beside its executable (the working folder it changes to at start).
  constexpr std::array<OwnFile, 3> kOwnFiles = {{
      {"config.json", false},
      {"logs", true},
      {"status", true},
  }};
  const std::filesystem::path programFolder = executable.parent_path();
  const std::filesystem::path inspected = filesFolder.empty() ? programFolder : filesFolder;
  platform::ServiceUnit unit{executable, {}};
  for (const auto& file : kOwnFiles) {
    // The program folder is the answer for an entry that is missing, is no link or cannot be read
    // as one.
    std::filesystem::path written = programFolder;
    std::error_code ec;
    const auto entry = inspected / file.name;
    if (std::filesystem::is_symlink(entry, ec)) {
      auto target = std::filesystem::read_symlink(entry, ec);
      if (!ec) {
        // A relative target is resolved against the program folder, not the inspected one, because
        // that is where the link will be at run time: in /opt/q, a link to ../data/logs gives
        // /opt/data/logs.
        target = (programFolder / target).lexically_normal();  // an absolute target stays
        // For a file the writable place is the folder that holds it.
        written = file.isFolder ? target : target.parent_path();
      }
    }
    unit.writableFolders.push_back(written);
  }
  unit.writableFolders = OutermostFolders(unit.writableFolders);
  return unit;
}

utils::Status RunVerb(const std::string& verb) {
  constexpr std::array<std::string_view, 5> kVerbs = {"install", "uninstall", "start", "stop",
                                                      "restart"};
  // Checked before the service manager is opened, so an unknown word has no effect on the service.
  // Every word in the list needs its own branch below, as whatever falls through is treated as a
  // restart.
  if (std::find(kVerbs.begin(), kVerbs.end(), verb) == kVerbs.end()) {
    return utils::Error("Unknown action " + verb);
  }
  auto manager = platform::OpenServiceManager(AgentServiceIdentity());
  if (!manager) return manager.error();
  auto& service = **manager;
  if (verb == "install") {
    auto executable = platform::ExecutablePath();
    if (!executable) return executable.error();
    return service.Install(AgentServiceUnit(*executable));
  }
  if (verb == "uninstall") return service.Uninstall();
  if (verb == "start") return service.Start();
  if (verb == "stop") return service.Stop();
  // A restart whose stop fails returns that error and does not try to start.
  if (auto stopped = service.Stop(); !stopped) return stopped;
  return service.Start();
}

void RunVerbAndReport(const std::string& verb) {
  // An unknown word takes the same route: "foo" is logged as "Failed to foo Qivo Sync: Unknown
  // action foo".
  if (auto done = RunVerb(verb); !done) {
    utils::CtlError(utils::Error("Failed to " + verb + " " + AgentServiceIdentity().displayName +
                                 ": " + done.error().message()),
                    "qivo::main.RunVerbAndReport");
  }
}

}  // namespace qivo::main

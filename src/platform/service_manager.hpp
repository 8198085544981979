#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/service_unit.hpp"
#include "utils/error.hpp"

namespace qivo::platform {

// The operating system's service manager (systemd on Linux). Errors carry the texts an
// installer reads ("service QIVOSYNC already exists").
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // Registers the service: own process, started at boot, the unit's executable as the program,
  // its folder as the working folder.
  [[nodiscard]] virtual utils::Status Install(const ServiceUnit& unit) = 0;
  [[nodiscard]] virtual utils::Status Uninstall() = 0;
  // Asks for a start and returns without waiting.
  [[nodiscard]] virtual utils::Status Start() = 0;
  // Asks for a stop and waits until the service reports stopped (polled every 50 ms).
  [[nodiscard]] virtual utils::Status Stop() = 0;
};

// The service manager of this machine; an error when none is running (a container, a chroot).
[[nodiscard]] utils::Result<std::unique_ptr<ServiceManager>> OpenServiceManager(
    const ServiceIdentity& identity);

// True when the process was started by the service manager rather than from a console.
bool RunningAsService();

// Tells the service manager the service is up / is stopping (no-ops in a console).
void NotifyReady();
void NotifyStopping();

// Full path of the running executable.
[[nodiscard]] utils::Result<std::filesystem::path> ExecutablePath();

// Ends the process at once with `status`, after flushing standard output and error; other
// threads are not unwound (the agent's background work is cut off by design).
[[noreturn]] void ExitProcess(int status);

}  // namespace qivo::platform

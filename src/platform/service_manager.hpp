#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "platform/service_unit.hpp"

namespace qivo::platform {

// The operating system's service manager (systemd on Linux). Errors carry the texts an
// installer reads ("service QIVOSYNC already exists").
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // Registers the service: own process, started at boot, the unit's executable as the program,
  // its folder as the working folder.
  [[nodiscard]] virtual base::Status Install(const ServiceUnit& unit) = 0;
  [[nodiscard]] virtual base::Status Uninstall() = 0;
  // Asks for a start and returns without waiting.
  [[nodiscard]] virtual base::Status Start() = 0;
  // Asks for a stop and waits until the service reports stopped (polled every 50 ms).
  [[nodiscard]] virtual base::Status Stop() = 0;
};

// The service manager of this machine; an error when none is running (a container, a chroot).
[[nodiscard]] base::Result<std::unique_ptr<ServiceManager>> OpenServiceManager(
    const ServiceIdentity& identity);

// Runs `agent` (which ends the process through ExitProcess) in the way the service manager
// expects of a process it started: on Windows the Service Control Manager's dispatcher takes the
// main thread and `agent` runs on the service's thread, with stop and shutdown requests
// delivered as termination to the stop listeners (stop_signals.hpp). Started from a console, or
// on Linux, `agent` simply runs on the calling thread.
int RunAsService(const ServiceIdentity& identity, const std::function<int()>& agent);

// True when the process was started by the service manager rather than from a console.
bool RunningAsService();

// Tells the service manager the service is up / is stopping (no-ops in a console).
void NotifyReady();
void NotifyStopping();

// Full path of the running executable.
[[nodiscard]] base::Result<std::filesystem::path> ExecutablePath();

// Ends the process at once with `status`, after flushing standard output and error; other
// threads are not unwound (the agent's background work is cut off by design).
[[noreturn]] void ExitProcess(int status);

}  // namespace qivo::platform

#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/service_manager.hpp"
#include "platform/stop_listeners.hpp"
#include "platform/windows_support.hpp"

namespace qivo::platform {
namespace {

using windows::ErrorText;
using windows::Widen;

// The event-log source: entries of the three kinds, with texts carried whole by the message
// file every Windows has for such sources.
constexpr const wchar_t* kEventLogKey =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
constexpr const wchar_t* kEventMessageFile = L"%SystemRoot%\\System32\\EventCreate.exe";
constexpr DWORD kEventTypes =
    EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;

using ServiceHandle = windows::OwnedHandle<SC_HANDLE, &CloseServiceHandle>;

// Registers the event-log source. A source left by an earlier installation is kept as it is and
// counts as success.
base::Status SetupEventLogSource(const std::wstring& name) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  const std::wstring path = kEventLogKey + name;
  LSTATUS status =
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_SET_VALUE, nullptr, &key, &disposition);
  if (status != ERROR_SUCCESS) return base::Error(ErrorText(static_cast<DWORD>(status)));
  if (disposition == REG_OPENED_EXISTING_KEY) {
    RegCloseKey(key);
    return {};
  }
  const std::wstring file = kEventMessageFile;
  status = RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                          reinterpret_cast<const BYTE*>(file.c_str()),
                          static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t)));
  if (status == ERROR_SUCCESS) {
    status = RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD,
                            reinterpret_cast<const BYTE*>(&kEventTypes), sizeof kEventTypes);
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return base::Error(ErrorText(static_cast<DWORD>(status)));
  return {};
}

base::Status RemoveEventLogSource(const std::wstring& name) {
  const std::wstring path = kEventLogKey + name;
  const LSTATUS status = RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
  if (status != ERROR_SUCCESS) return base::Error(ErrorText(static_cast<DWORD>(status)));
  return {};
}

// One connection to the Service Control Manager for the duration of a verb.
class ScmManager final : public ServiceManager {
 public:
  ScmManager(ServiceIdentity identity, SC_HANDLE manager)
      : identity_(std::move(identity)), name_(Widen(identity_.name)), manager_(manager) {}

  base::Status Install(const ServiceUnit& unit) override {
    if (ServiceHandle existing(OpenServiceW(manager_.get(), name_.c_str(), SERVICE_QUERY_STATUS));
        existing) {
      return base::Error("service " + identity_.name + " already exists");
    }
    // Quoted: a path with blanks ("C:\Program Files\...") would otherwise be split.
    const std::wstring command = L"\"" + unit.executable.wstring() + L"\"";
    const std::wstring display = Widen(identity_.displayName);
    ServiceHandle service(CreateServiceW(manager_.get(), name_.c_str(), display.c_str(),
                                         SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                         SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(),
                                         nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!service) return base::Error(windows::LastErrorText());
    std::wstring description = Widen(identity_.description);
    SERVICE_DESCRIPTIONW text{description.data()};
    if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &text)) {
      const std::string failure = windows::LastErrorText();
      DeleteService(service.get());
      return base::Error(failure);
    }
    if (auto source = SetupEventLogSource(name_); !source) {
      DeleteService(service.get());
      return base::Error("SetupEventLogSource() failed: " + source.error().message());
    }
    return {};
  }

  base::Status Uninstall() override {
    ServiceHandle service(OpenServiceW(manager_.get(), name_.c_str(), DELETE));
    if (!service) return base::Error("service " + identity_.name + " is not installed");
    if (!DeleteService(service.get())) return base::Error(windows::LastErrorText());
    if (auto source = RemoveEventLogSource(name_); !source) {
      return base::Error("RemoveEventLogSource() failed: " + source.error().message());
    }
    return {};
  }

  base::Status Start() override {
    ServiceHandle service(OpenServiceW(manager_.get(), name_.c_str(), SERVICE_START));
    if (!service) return base::Error("could not access service: " + windows::LastErrorText());
    if (!StartServiceW(service.get(), 0, nullptr)) {
      return base::Error("could not start service: " + windows::LastErrorText());
    }
    return {};
  }

  base::Status Stop() override {
    ServiceHandle service(
        OpenServiceW(manager_.get(), name_.c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS));
    if (!service) return base::Error("could not access service: " + windows::LastErrorText());
    SERVICE_STATUS status{};
    if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
      return base::Error("could not send control=1: " + windows::LastErrorText());
    }
    while (status.dwCurrentState != SERVICE_STOPPED) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!QueryServiceStatus(service.get(), &status)) {
        return base::Error("could not retrieve service status: " + windows::LastErrorText());
      }
    }
    return {};
  }

 private:
  ServiceIdentity identity_;
  std::wstring name_;
  ServiceHandle manager_;
};

// The running service's state, reported to the Service Control Manager. Set by the service's
// thread before the agent starts; read by the control handler and ExitProcess.
SERVICE_STATUS_HANDLE statusHandle = nullptr;
SERVICE_STATUS currentStatus{};  // guarded by statusMutex
std::mutex statusMutex;
const std::function<int()>* hostedAgent = nullptr;
std::wstring hostedName;
std::string hostedDisplayName;

// An entry under the service's event-log source. Only under the manager: nothing reads the
// console there, and a console run shows the same on its screen.
void WriteEventLog(WORD type, const std::string& text) {
  if (statusHandle == nullptr) return;
  HANDLE source = RegisterEventSourceW(nullptr, hostedName.c_str());
  if (source == nullptr) return;
  const std::wstring wide = Widen(text);
  const wchar_t* strings[] = {wide.c_str()};
  // Message 1 of the source's message file is the text itself.
  ReportEventW(source, type, 0, 1, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}

void Report(DWORD state, DWORD exitCode = NO_ERROR) {
  std::lock_guard lock(statusMutex);
  if (statusHandle == nullptr) return;
  currentStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  currentStatus.dwCurrentState = state;
  currentStatus.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  currentStatus.dwWin32ExitCode = exitCode == NO_ERROR ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  currentStatus.dwServiceSpecificExitCode = exitCode;
  // The stop takes the agent's five-second pause: ask for twice that before the manager worries.
  currentStatus.dwWaitHint =
      state == SERVICE_STOP_PENDING || state == SERVICE_START_PENDING ? 10000 : 0;
  ++currentStatus.dwCheckPoint;
  if (state == SERVICE_RUNNING || state == SERVICE_STOPPED) currentStatus.dwCheckPoint = 0;
  SetServiceStatus(statusHandle, &currentStatus);
}

DWORD WINAPI OnControl(DWORD control, DWORD /*type*/, void* /*data*/, void* /*context*/) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      Report(SERVICE_STOP_PENDING);
      // The console run's Ctrl+C and this request lead to the same stop.
      NotifyStopListeners(SIGTERM);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;  // the manager keeps the last state reported
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI ServiceMain(DWORD /*argc*/, wchar_t** /*argv*/) {
  statusHandle = RegisterServiceCtrlHandlerExW(hostedName.c_str(), OnControl, nullptr);
  if (statusHandle == nullptr) return;
  Report(SERVICE_START_PENDING);
  ExitProcess((*hostedAgent)());
}

}  // namespace

base::Result<std::unique_ptr<ServiceManager>> OpenServiceManager(const ServiceIdentity& identity) {
  if (identity.name.empty()) return base::Error("service name is empty");
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return base::Error(windows::LastErrorText());
  return std::unique_ptr<ServiceManager>(new ScmManager(identity, manager));
}

int RunAsService(const ServiceIdentity& identity, const std::function<int()>& agent) {
  hostedAgent = &agent;
  hostedName = Widen(identity.name);
  hostedDisplayName = identity.displayName;
  SERVICE_TABLE_ENTRYW table[] = {{hostedName.data(), ServiceMain}, {nullptr, nullptr}};
  // Returns at once with this error when the process was not started by the manager.
  if (StartServiceCtrlDispatcherW(table)) return 0;
  if (GetLastError() != ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
    std::fprintf(stderr, "StartServiceCtrlDispatcher: %s\n", windows::LastErrorText().c_str());
    return 1;
  }
  return agent();
}

bool RunningAsService() { return statusHandle != nullptr; }

void NotifyReady() {
  Report(SERVICE_RUNNING);
  WriteEventLog(EVENTLOG_INFORMATION_TYPE, "Servicio " + hostedDisplayName + " iniciado");
}
void NotifyStopping() { Report(SERVICE_STOP_PENDING); }

base::Result<std::filesystem::path> ExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      return base::Error("no se pudo obtener la ruta del ejecutable: " + windows::LastErrorText());
    }
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(path);
    }
    path.resize(path.size() * 2);
  }
}

void ExitProcess(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Under the manager the service reports its end itself; a non-zero status is its own code.
  if (status == 0) {
    WriteEventLog(EVENTLOG_INFORMATION_TYPE, "Servicio " + hostedDisplayName + " detenido");
  } else {
    WriteEventLog(EVENTLOG_ERROR_TYPE, "Servicio " + hostedDisplayName +
                                           " terminado con el estado " + std::to_string(status) +
                                           ": ver el registro de errores en la carpeta logs");
  }
  Report(SERVICE_STOPPED, static_cast<DWORD>(status));
  std::_Exit(status);
}

}  // namespace qivo::platform

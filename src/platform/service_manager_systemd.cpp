#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/files.hpp"
#include "platform/service_manager.hpp"

namespace qivo::platform {
namespace {

const std::filesystem::path kUnitFolder = "/etc/systemd/system";
constexpr const char* kDestination = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";

base::Error BusError(std::string_view what, const sd_bus_error& error, int code) {
  const char* message = error.message != nullptr ? error.message : std::strerror(-code);
  return base::Error(std::string(what) + ": " + message);
}

// One connection to the system bus for the duration of a verb.
class SystemdManager final : public ServiceManager {
 public:
  SystemdManager(ServiceIdentity identity, sd_bus* bus)
      : identity_(std::move(identity)), unit_(identity_.name + ".service"), bus_(bus) {}
  // The manager owns the connection: queued messages are sent before it closes. A copy would
  // release the same connection twice, hence the deleted copy operations.
  ~SystemdManager() override { sd_bus_flush_close_unref(bus_); }
  SystemdManager(const SystemdManager&) = delete;
  SystemdManager& operator=(const SystemdManager&) = delete;

  base::Status Install(const ServiceUnit& unit) override {
    const std::filesystem::path unitFile = kUnitFolder / unit_;
    if (std::filesystem::exists(unitFile)) {
      return base::Error("service " + identity_.name + " already exists");
    }
    auto text = UnitFileText(identity_, unit);
    if (!text) return text.error();
    if (auto s = WriteEnvironmentFile(); !s) return s;
    if (auto s = ReplaceFileAtomically(unitFile, *text, 0644); !s) return s;
    if (auto s = Call("Reload", "", nullptr); !s) return s;
    sd_bus_error error{};  // all null, as SD_BUS_ERROR_NULL
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus_, kDestination, kManagerPath, kManager, "EnableUnitFiles",
                                     &error, &reply, "asbb", 1, unit_.c_str(), 0, 1);
    base::Status result;
    if (r < 0) result = BusError("EnableUnitFiles", error, r);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return result;
  }

  base::Status Uninstall() override {
    const std::filesystem::path unitFile = kUnitFolder / unit_;
    if (!std::filesystem::exists(unitFile)) {
      return base::Error("service " + identity_.name + " is not installed");
    }
    sd_bus_error error{};  // all null, as SD_BUS_ERROR_NULL
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus_, kDestination, kManagerPath, kManager, "DisableUnitFiles",
                                     &error, &reply, "asb", 1, unit_.c_str(), 0);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    (void)r;  // a unit that was never enabled cannot be disabled: removing it is what matters
    std::error_code ec;
    if (!std::filesystem::remove(unitFile, ec) && ec) {
      return base::Error("RemoveEventLogSource() failed: " + ec.message());
    }
    return Call("Reload", "", nullptr);
  }

  base::Status Start() override { return Call("StartUnit", "ss", "replace"); }

  base::Status Stop() override {
    if (auto s = Call("StopUnit", "ss", "replace"); !s) return s;
    for (;;) {
      auto state = ActiveState();
      if (!state) return state.error();
      if (*state == "inactive" || *state == "failed") return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

 private:
  // Calls a manager method that takes the unit name (and `mode` when given) or nothing.
  base::Status Call(const char* method, const char* signature, const char* mode) {
    sd_bus_error error{};  // all null, as SD_BUS_ERROR_NULL
    sd_bus_message* reply = nullptr;
    const int r = *signature == '\0'
                      ? sd_bus_call_method(bus_, kDestination, kManagerPath, kManager, method,
                                           &error, &reply, "")
                      : sd_bus_call_method(bus_, kDestination, kManagerPath, kManager, method,
                                           &error, &reply, signature, unit_.c_str(), mode);
    base::Status result;
    if (r < 0) result = BusError(method, error, r);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return result;
  }

  base::Result<std::string> ActiveState() {
    std::string path = "/org/freedesktop/systemd1/unit/";
    char* escaped = nullptr;
    if (sd_bus_path_encode("/org/freedesktop/systemd1/unit", unit_.c_str(), &escaped) < 0) {
      return base::Error("cannot name unit " + unit_);
    }
    path = escaped;
    std::free(escaped);
    sd_bus_error error{};  // all null, as SD_BUS_ERROR_NULL
    char* state = nullptr;
    const int r =
        sd_bus_get_property_string(bus_, kDestination, path.c_str(),
                                   "org.freedesktop.systemd1.Unit", "ActiveState", &error, &state);
    if (r < 0) {
      auto failure = BusError("ActiveState", error, r);
      sd_bus_error_free(&error);
      return failure;
    }
    std::string text = state;
    std::free(state);
    return text;
  }

  // The settings file the unit reads; written once, never overwritten (it may have been edited).
  static base::Status WriteEnvironmentFile() {
    const std::filesystem::path file = ServiceEnvironmentFile();
    if (std::filesystem::exists(file)) return {};
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return base::Error("SetupEventLogSource() failed: " + ec.message());
    const char* password = std::getenv("QIVOSYNC_MYSQL_PSWD");
    return ReplaceFileAtomically(
        file,
        EnvironmentFileText(password != nullptr ? std::optional<std::string>(password)
                                                : std::nullopt),
        0600);
  }

  // Declared before unit_, which is built from it: members initialise in this order, and the
  // constructor's parameter has been moved from by then.
  ServiceIdentity identity_;
  std::string unit_;
  sd_bus* bus_;
};

}  // namespace

base::Result<std::unique_ptr<ServiceManager>> OpenServiceManager(const ServiceIdentity& identity) {
  if (identity.name.empty()) return base::Error("service name is empty");
  if (sd_booted() <= 0) {
    return base::Error("systemd is not running on this machine; the service cannot be managed");
  }
  sd_bus* bus = nullptr;
  if (const int r = sd_bus_open_system(&bus); r < 0) {
    return base::Error(std::string("cannot connect to systemd: ") + std::strerror(-r));
  }
  return std::unique_ptr<ServiceManager>(new SystemdManager(identity, bus));
}

// systemd starts the program like any other; its notifications need no dispatcher.
int RunAsService(const ServiceIdentity& /*identity*/, const std::function<int()>& agent) {
  return agent();
}

bool RunningAsService() {
  // systemd hands a notification socket to Type=notify services; a console has none.
  return std::getenv("NOTIFY_SOCKET") != nullptr;
}

// The unit is Type=notify, so systemd holds it as starting until this arrives. The 0 keeps
// NOTIFY_SOCKET in the environment, so RunningAsService answers the same afterwards.
void NotifyReady() { sd_notify(0, "READY=1"); }
void NotifyStopping() { sd_notify(0, "STOPPING=1"); }

base::Result<std::filesystem::path> ExecutablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return base::Error("no se pudo obtener la ruta del ejecutable: " + ec.message());
  return path;
}

// _exit skips static destructors, which threads still running could otherwise trip over, and also
// skips stdio's own flush, hence the two calls first.
void ExitProcess(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

}  // namespace qivo::platform

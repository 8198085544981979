#include "main/startup.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "main/agent.hpp"
#include "platform/files.hpp"
#include "platform/service_manager.hpp"
#include "utils/log.hpp"

namespace qivo::main {
namespace {

void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  // The countdown text has no line end, so without the flush a buffered console could hold it
  // back.
  std::fflush(stdout);
}

void Countdown(std::chrono::milliseconds step) {
  // Single digits from 9 to 0 keep the text the same length, so each one fully overwrites the last
  // after the carriage return.
  for (int left = 9; left >= 0; --left) {
    Print(fmt::format("\rEsperando {} segundos", left));
    std::this_thread::sleep_for(step);
  }
  Print("\n");
}

void CreateWorkingFolders() {
  for (const char* folder : {"logs", "status"}) (void)platform::CreateFolder(folder);
}

std::string ConfigFilePath() {
  std::error_code ec;
  const auto path = std::filesystem::absolute("config.json", ec);
  return ec ? std::string("config.json") : path.string();
}

// A start that failed because MySQL does not answer says where the agent looks for it: the
// usual cause at a branch office is a server that is stopped or listens on another port.
void SayWhereMySqlIsAwaited(const app::Configuration& config, const utils::Error& error,
                            std::chrono::milliseconds countdownStep) {
  if (error.kind() != utils::ErrorKind::kDatabaseDown) return;
  const app::MySqlAccount account = config.Current().MySql;
  const auto wait = std::chrono::duration_cast<std::chrono::seconds>(countdownStep * 10);
  Print(fmt::format("MySQL no responde en {}:{} (\"mysql\" en {}); se reintenta cada {} segundos\n",
                    account.Host, account.Port, ConfigFilePath(), wait.count()));
}

}  // namespace

std::filesystem::path DataFolder(const std::filesystem::path& programFolder) {
  const char* folder = std::getenv(kDataFolderVariable);
  return folder != nullptr && *folder != '\0' ? std::filesystem::path(folder) : programFolder;
}

utils::Status StartLocations(app::Configuration& config, const app::LocationRegistry& locations,
                             const LocationStarter& startLocation, const StartupTimes& times) {
  if (auto opened = config.Open(); !opened) {
    utils::CtlError(opened.error(), "qivo::main.StartLocations");
    return opened;
  }
  // A plugin that cannot be started unwinds out of StartLocation: the guard logs it, the
  // locations after it are not started and the agent serves with those started so far.
  return utils::RecoverError([&]() -> utils::Status {
    for (const app::CIA& cia : config.Current().CIAS) {
      const auto started = std::chrono::steady_clock::now();
      for (;;) {
        if (std::chrono::steady_clock::now() - started > times.entryLimit) {
          utils::Error timeout("Ya se excedio el tiempo limite para iniciar CIA: " + cia.Name +
                               " *** Ver Log de Errores***");
          utils::CtlError(timeout, "qivo::main.StartLocations");
          return timeout;
        }
        auto result = startLocation(cia);
        if (result) break;
        utils::CtlError(result.error(), "qivo::main.StartLocations");
        SayWhereMySqlIsAwaited(config, result.error(), times.countdownStep);
        Countdown(times.countdownStep);
      }
    }
    Print(fmt::format("Trabajando con {} ubicaciones\n", locations.Size()));
    return {};
  });
}

int StartService(Agent& agent) {
  auto executable = platform::ExecutablePath();
  if (!executable) {
    utils::CtlError(executable.error(), "qivo::main.StartService");
    return 1;
  }
  const std::filesystem::path folder = DataFolder(executable->parent_path());
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::filesystem::current_path(folder, ec);
  if (ec) {
    utils::CtlError(
        utils::Error("no se pudo cambiar al directorio " + folder.string() + ": " + ec.message()),
        "qivo::main.StartService");
    return 1;
  }
  CreateWorkingFolders();

  // The port is taken before the locations start: a port that another program holds stops the
  // agent at once with what to change, instead of after a start-up that may take minutes.
  if (auto opened = agent.Configuration().Open(); !opened) return 1;  // reported where it failed
  auto port = agent.Bind();
  if (!port) {
    const std::string portText = agent.Configuration().Current().PortSrv;
    utils::CtlError(utils::Error(fmt::format("No se puede escuchar en el puerto {} ({}): otro "
                                             "programa lo usa o no es un puerto valido; detenga "
                                             "ese programa o cambie \"portsrv\" en {}",
                                             portText, port.error().message(), ConfigFilePath())),
                    "qivo::main.StartService");
    return 1;
  }

  Print("Iniciando Ubicaciones...\n");
  if (auto started = agent.StartLocations(); !started) {
    utils::CtlError(started.error(), "qivo::main.StartService");
    return 1;
  }
  Print("\u25ba Servicio Arrancado\n");

  agent.StartSchedulers();
  Print(fmt::format("Escuchando en http://127.0.0.1:{}/ (puerto {} de todas las interfaces)\n",
                    *port, *port));
  if (auto served = agent.Serve(); !served) {
    std::fprintf(stderr, "%s\n", served.error().message().c_str());
    return 1;
  }
  return 1;  // the server only stops on failure
}

}  // namespace qivo::main

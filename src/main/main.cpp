// The agent's executable: a service-control verb, or the agent itself (under the service manager or
// in a console).
#include <future>
#include <string>
#include <thread>

#include "main/agent.hpp"
#include "main/service_verbs.hpp"
#include "main/starting_folder.hpp"
#include "main/startup.hpp"
#include "platform/files.hpp"
#include "platform/service_manager.hpp"
#include "platform/service_settings.hpp"
#include "platform/stop_signals.hpp"
#include "sql/mysql/driver.hpp"
#include "sql/odbc/register.hpp"
#include "utils/console.hpp"
#include "utils/log.hpp"

namespace {

// Runs the agent until an interrupt or a termination request, then pauses five seconds and
// ends the process (passes in flight are cut off; plugin watchers stop their plugins).
int RunAgent() {
  std::promise<void> stopRequested;
  std::once_flag once;
  qivo::platform::AddStopListener(
      [&](int) { std::call_once(once, [&] { stopRequested.set_value(); }); });

  // The composition root: the one agent of the service, which lives until the process ends (it
  // ends through ExitProcess, never by returning from here). The whole start-up runs in the
  // background; a failed start-up ends the process.
  qivo::main::AgentOptions options;
  options.http = qivo::main::HttpOptionsFromEnvironment();
  auto* agent = new qivo::main::Agent(std::move(options));  // never deleted: see above
  // The process ends without running exit handlers, so what start-up reported is written to the
  // console first: the reason a start failed is its last line.
  std::thread([agent] {
    const int status = qivo::main::StartService(*agent);
    (void)qivo::utils::Console().Flush(std::chrono::seconds(1));
    qivo::platform::ExitProcess(status);
  }).detach();
  qivo::platform::NotifyReady();

  stopRequested.get_future().wait();
  qivo::platform::NotifyStopping();
  std::this_thread::sleep_for(std::chrono::seconds(5));  // Stop
  (void)qivo::utils::Console().Flush(std::chrono::seconds(1));
  qivo::platform::ExitProcess(0);
}

}  // namespace

int main(int argc, char** argv) {
  // The installer's settings, before anything reads the environment (the data folder included).
  const auto loaded = qivo::platform::LoadServiceSettings(qivo::main::AgentServiceIdentity());
  // Then the folder the verbs' failures are logged in: the agent's own, whatever folder the
  // command was typed in.
  (void)qivo::main::EnterAgentFolder();
  (void)qivo::platform::CreateFolder("logs");
  (void)qivo::platform::CreateFolder("status");
  if (!loaded) qivo::utils::CtlError(loaded.error(), "main");
  // The MySQL client library is set up once, before any thread exists.
  if (auto registered = qivo::mysql::Register(); !registered) {
    qivo::utils::CtlError(registered.error(), "main");
    return 1;
  }
  qivo::platform::InstallStopSignals();
  // The DBF tables are reached through the process's one ODBC environment; without it the agent
  // cannot do its work, so it does not start.
  if (auto odbc = qivo::odbc::Register(); !odbc) {
    qivo::utils::CtlError(odbc.error(), "main");
    return 1;
  }

  if (argc > 1) {
    qivo::main::RunVerbAndReport(argv[1]);
    return 0;
  }
  return qivo::platform::RunAsService(qivo::main::AgentServiceIdentity(), RunAgent);
}

#include <windows.h>

#include <csignal>
#include <mutex>

#include "platform/stop_listeners.hpp"
#include "platform/stop_signals.hpp"

namespace qivo::platform {
namespace {

// Runs on the thread the system starts for each console event. Ctrl+C and Ctrl+Break are the
// interrupt; closing the console, logging off and shutting down ask the agent to terminate.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      NotifyStopListeners(SIGINT);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      NotifyStopListeners(SIGTERM);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void InstallStopSignals() {
  static std::once_flag once;
  std::call_once(once, [] { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); });
}

// Windows has no signal mask for a child to inherit.
bool StopSignalSet(void* /*sigsetOut*/) { return false; }

}  // namespace qivo::platform

/*
 * Blocks SIGINT and SIGTERM and lets one detached thread take them with sigwait and pass them to
 * the listeners, which therefore run as ordinary code, not inside a signal handler.
 */
#include <pthread.h>
#include <signal.h>

#include <mutex>
#include <thread>

#include "platform/stop_listeners.hpp"
#include "platform/stop_signals.hpp"

namespace qivo::platform {
namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

void Dispatch() {
  const sigset_t set = StopSet();
  for (;;) {
    int signalNumber = 0;
    if (sigwait(&set, &signalNumber) != 0) continue;
    NotifyStopListeners(signalNumber);
  }
}

}  // namespace

void InstallStopSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    const sigset_t set = StopSet();
    // Blocked before the thread starts, so that the dispatcher inherits the mask sigwait relies
    // on.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // The dispatcher lives as long as the process: it only waits in sigwait.
    std::thread(Dispatch).detach();
  });
}

bool StopSignalSet(void* sigsetOut) {
  *static_cast<sigset_t*>(sigsetOut) = StopSet();
  return true;
}

}  // namespace qivo::platform

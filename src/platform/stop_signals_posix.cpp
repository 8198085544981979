#include <pthread.h>
#include <signal.h>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/stop_signals.hpp"

namespace qivo::platform {
namespace {

std::mutex listenersMutex;
std::map<std::size_t, StopListener> listeners;  // guarded by listenersMutex
std::size_t nextListenerId = 1;                 // guarded by listenersMutex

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
    std::vector<StopListener> current;
    {
      std::lock_guard lock(listenersMutex);
      for (const auto& [id, listener] : listeners) current.push_back(listener);
    }
    for (const auto& listener : current) listener(signalNumber);
  }
}

}  // namespace

void InstallStopSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    const sigset_t set = StopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // The dispatcher lives as long as the process: it only waits in sigwait.
    std::thread(Dispatch).detach();
  });
}

std::size_t AddStopListener(StopListener listener) {
  std::lock_guard lock(listenersMutex);
  const std::size_t id = nextListenerId++;
  listeners.emplace(id, std::move(listener));
  return id;
}

void RemoveStopListener(std::size_t id) {
  std::lock_guard lock(listenersMutex);
  listeners.erase(id);
}

bool StopSignalSet(void* sigsetOut) {
  *static_cast<sigset_t*>(sigsetOut) = StopSet();
  return true;
}

}  // namespace qivo::platform

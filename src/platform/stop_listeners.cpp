/*
 * Keeps the stop listeners in a mutex-guarded map and calls them from a copy; ids count up from 1,
 * so a notification runs in registration order.
 */
#include "platform/stop_listeners.hpp"

#include <map>
#include <mutex>
#include <vector>

#include "platform/stop_signals.hpp"

namespace qivo::platform {
namespace {

std::mutex listenersMutex;
std::map<std::size_t, StopListener> listeners;  // guarded by listenersMutex
std::size_t nextListenerId = 1;                 // guarded by listenersMutex

}  // namespace

std::size_t AddStopListener(StopListener listener) {
  std::lock_guard lock(listenersMutex);
  const std::size_t id = nextListenerId++;
  listeners.emplace(id, std::move(listener));
  return id;
}

// An unknown id is ignored. A notification already under way works on its own copy, so it may
// still call the removed listener.
void RemoveStopListener(std::size_t id) {
  std::lock_guard lock(listenersMutex);
  listeners.erase(id);
}

void NotifyStopListeners(int signalNumber) {
  // Called outside the lock: a listener may remove itself.
  std::vector<StopListener> current;
  {
    std::lock_guard lock(listenersMutex);
    for (const auto& [id, listener] : listeners) current.push_back(listener);
  }
  for (const auto& listener : current) listener(signalNumber);
}

}  // namespace qivo::platform

/*
 * Forwards the plugin contract to a process that can die and be replaced. The contract methods
 * wrap their arguments in a lambda for call(), which takes the current process from running(),
 * runs the lambda on it and either returns the answer or lets wentDown() retire the process. A
 * retired process leaves current_ null, and the first call after the wait is over starts another
 * inside running(). mutex_ guards this state but is not held while the plugin works, so calls
 * overlap, and each keeps its process object alive through its own shared pointer.
 */
#include "app/supervised_plugin.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace qivo::app {

using Clock = std::chrono::steady_clock;
using utils::Error;
using utils::ErrorKind;

namespace {

// Seconds as people read them: "30", "0.5".
std::string Seconds(std::chrono::milliseconds duration) {
  return fmt::format("{:g}", static_cast<double>(duration.count()) / 1000.0);
}

}  // namespace

SupervisedPlugin::SupervisedPlugin(std::string path, RunningPlugin first, PluginStarter restart,
                                   PluginSupervision supervision)
    : path_(std::move(path)),
      restart_(std::move(restart)),
      supervision_(supervision),
      current_(std::make_shared<const RunningPlugin>(std::move(first))) {}

utils::Result<std::string> SupervisedPlugin::FilterEvent(const plugin::EventPluginArgs& args) {
  return call("Plugin.FilterEvent",
              [&args](plugin::EventPlugin& remote) { return remote.FilterEvent(args); });
}

utils::Result<std::string> SupervisedPlugin::PostEventoMySql(const plugin::EventPluginArgs& args) {
  return call("Plugin.PostEventoMySql",
              [&args](plugin::EventPlugin& remote) { return remote.PostEventoMySql(args); });
}

utils::Result<std::string> SupervisedPlugin::PostEventoODBC(const plugin::EventPluginArgs& args) {
  return call("Plugin.PostEventoODBC",
              [&args](plugin::EventPlugin& remote) { return remote.PostEventoODBC(args); });
}

utils::Result<std::string> SupervisedPlugin::SetConfigMySQL(const plugin::ConfigMYSQL& config) {
  return call("Plugin.SetConfigMySQL",
              [&config](plugin::EventPlugin& remote) { return remote.SetConfigMySQL(config); });
}

utils::Result<std::string> SupervisedPlugin::SetConfigODBC(const std::string& dirDBF) {
  return call("Plugin.SetConfigODBC",
              [&dirDBF](plugin::EventPlugin& remote) { return remote.SetConfigODBC(dirDBF); });
}

// An operation that got no answer is not repeated on a fresh process: the caller gets the error,
// and a later call does the restart.
utils::Result<std::string> SupervisedPlugin::call(std::string_view method,
                                                  const Operation& operation) {
  observe::PluginCounters* counters = supervision_.Counters.get();
  if (counters != nullptr) counters->calls.fetch_add(1, std::memory_order_relaxed);
  auto plugin = running();
  if (!plugin) {
    if (counters != nullptr) counters->failures.fetch_add(1, std::memory_order_relaxed);
    return plugin.error();
  }
  auto result = operation(*(*plugin)->Remote);
  if (result.has_value() || result.error().kind() == ErrorKind::kRefused) {
    // It answered: whatever went wrong before is over.
    const std::lock_guard lock(mutex_);
    // An answer from a process that was retired or replaced meanwhile says nothing about the
    // current one, so it must not clear the count that spaces the restarts.
    if (current_ == *plugin) downsInARow_ = 0;
    return result;
  }
  if (counters != nullptr) counters->failures.fetch_add(1, std::memory_order_relaxed);
  return wentDown(*plugin, method, result.error());
}

utils::Result<SupervisedPlugin::Running> SupervisedPlugin::running() {
  const std::lock_guard lock(mutex_);
  if (current_ != nullptr) return current_;
  const auto now = Clock::now();
  if (now < nextRestart_) {
    // Rounded up, so that a wait that is not over shows at least 0.001 s and not 0.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextRestart_ - now);
    return Error(ErrorKind::kPluginDown,
                 fmt::format("El plugin {} no esta disponible ({}); se reinicia en {} s", path_,
                             lastCause_, Seconds(wait)));
  }
  if (supervision_.Counters != nullptr) {
    supervision_.Counters->restarts.fetch_add(1, std::memory_order_relaxed);
  }
  // Runs with mutex_ held: other callers wait for the outcome instead of starting a second
  // process. restart_ must therefore not call back into this object, since one thread cannot lock
  // a std::mutex twice.
  auto started = restart_();
  if (!started) {
    // A failed restart counts as one more time down, which lengthens the next wait, and sets the
    // lastCause_ that the message below reads.
    downLocked("no se pudo reiniciar: " + started.error().message());
    return Error(ErrorKind::kPluginDown, fmt::format("El plugin {} {}", path_, lastCause_));
  }
  current_ = std::make_shared<const RunningPlugin>(std::move(*started));
  return current_;
}

// The caller must hold mutex_.
void SupervisedPlugin::downLocked(std::string cause) {
  ++downsInARow_;
  // The first restart is tried at once; each one after it waits twice as long as the one before.
  auto delay = std::chrono::milliseconds(0);
  if (downsInARow_ > 1) {
    delay = supervision_.FirstRestartDelay;
    // With the default delays the second time down in a row waits 1 s, the third 2 s, the seventh
    // 32 s, and the eighth reaches 64 s and is cut to 60 s. Stopping at the maximum also keeps a
    // long series from overflowing the delay.
    for (int i = 2; i < downsInARow_ && delay < supervision_.MaxRestartDelay; ++i) delay *= 2;
    delay = std::min(delay, supervision_.MaxRestartDelay);
  }
  nextRestart_ = Clock::now() + delay;
  lastCause_ = std::move(cause);
}

Error SupervisedPlugin::wentDown(const Running& plugin, std::string_view method,
                                 const Error& cause) {
  std::string reason =
      cause.kind() == ErrorKind::kDeadline
          ? fmt::format("no respondio a {} en {} s", method, Seconds(supervision_.CallTimeout))
          : fmt::format("no respondio a {}: {}", method, cause.message());
  // Built before `reason` is moved into downLocked().
  const std::string message =
      fmt::format("El plugin {} {}; se detiene y se reinicia", path_, reason);
  {
    // The lock ends before Kill(), so other calls need not wait for the old process to stop.
    const std::lock_guard lock(mutex_);
    // Calls that overlapped on the same process find it down already.
    if (current_ == plugin) {
      current_ = nullptr;
      downLocked(std::move(reason));
    }
  }
  // A hung process is stopped; one that died is collected.
  plugin->Client->Kill();
  return Error(ErrorKind::kPluginDown, message);
}

}  // namespace qivo::app

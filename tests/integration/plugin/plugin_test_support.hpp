#pragma once

#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/diagnostic_log.hpp"
#include "plugin/plugin_client.hpp"

namespace qivo::testing {

// The peers the tests run, built by this folder's CMakeLists.txt.
inline const std::string kGoPlugin = QIVO_GO_PLUGIN;
inline const std::string kGoHost = QIVO_GO_HOST;
inline const std::string kCppPlugin = QIVO_TEST_PLUGIN;
inline const std::string kRoguePlugin = QIVO_ROGUE_PLUGIN;
inline const std::string kExamplePlugin = QIVO_EXAMPLE_PLUGIN;

// Keeps the diagnostic log's lines for the test to look at.
class CapturedLog {
 public:
  plugin::DiagnosticLog Log() {
    return plugin::DiagnosticLog("plugin", [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  bool Contains(std::string_view text) {
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

inline plugin::ClientConfig ConfigFor(
    const std::string& program, std::vector<std::string> arguments,
    plugin::DiagnosticLog log = plugin::DiagnosticLog("plugin", [](std::string_view) {})) {
  plugin::ClientConfig config;
  config.Command = program;
  config.Arguments = std::move(arguments);
  config.StartTimeout = std::chrono::seconds(20);
  config.Log = std::move(log);
  return config;
}

// True when no process (not even a zombie) has this id any more.
inline bool ProcessGone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

inline std::size_t ThreadCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

}  // namespace qivo::testing

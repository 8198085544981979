#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qivo::testing {

// A program started by a test, its standard output and error going to one file.
class ChildProcess {
 public:
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               const std::filesystem::path& workingFolder, const std::filesystem::path& outputFile,
               const std::map<std::string, std::string>& environment = {});
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The exit status, or nullopt if it did not end within `limit`. A child ended by a signal
  // reports 128 + the signal number.
  std::optional<int> WaitFor(std::chrono::milliseconds limit);
  void Signal(int signalNumber) const;
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Polls `condition` every 20 ms until it holds or `limit` passes.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// Whether process `pid` ends within 5 s. Once orphaned and killed a process may linger as a
// zombie of whoever adopts it: that counts as ended. A process still alive then is killed, so
// that no test leaves it behind.
bool EndsSoon(pid_t pid);

// Whether every thread of process `pid` is stopped (by SIGSTOP) within 5 s. kill() returns
// before a busy process has stopped: a test that needs it stopped waits for it.
bool StopsSoon(pid_t pid);

}  // namespace qivo::testing

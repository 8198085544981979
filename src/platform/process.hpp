#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace qivo::platform {

// Where a child's standard output or standard error goes.
enum class ChildOutput {
  kInherit,  // the agent's own
  kPipe,     // a pipe the agent reads with ChildProcess::ReadOutput
  kDiscard,  // the null device
};

struct ProcessSpec {
  std::filesystem::path program;
  std::vector<std::string> arguments;  // without the program itself
  // "NAME=value" entries added to the agent's whole environment; an entry replaces an inherited
  // variable of the same name.
  std::vector<std::string> environmentAdditions;
  ChildOutput output = ChildOutput::kInherit;
  ChildOutput errors = ChildOutput::kInherit;
  // Look a program without a folder part up along the system search path.
  bool searchPath = false;
  // The child is killed when the agent ends in any way, SIGKILL included (Linux: the
  // parent-death signal), so it never outlives the agent. Not combined with searchPath.
  bool endWithAgent = false;
};

struct ExitStatus {
  bool exited = false;  // ended by itself (exit code valid); false: ended by a signal
  int code = 0;
  int signal = 0;

  [[nodiscard]] bool Success() const { return exited && code == 0; }
  // "exit status 3" or "signal: killed", as the agent's messages show it.
  [[nodiscard]] std::string Describe() const;
};

enum class OutputPipe { kOutput, kErrors };

// A started child process. The child's standard input is the agent's. Stop signals that the agent
// blocks (see stop_signals.hpp) are unblocked and reset to their defaults in the child.
//
// The child and whatever it starts form one unit (POSIX: a process group of its own; Windows: a
// job object): Kill ends them all, and once the child has ended and is collected, what it left
// running is ended too. Only a process that leaves the group on purpose (setsid) escapes.
//
// Thread-safe: one thread may read each pipe while others wait for or kill the child. The
// destructor kills a child that is still running and collects it, so no zombie is left behind.
class ChildProcess {
 public:
  [[nodiscard]] static base::Result<std::unique_ptr<ChildProcess>> Start(const ProcessSpec& spec);

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  [[nodiscard]] int Id() const { return pid_; }

  // Reads what the child wrote to a piped output; 0 at its end, and 0 for every read after
  // CancelReads. Blocks until data, the end, or cancellation.
  [[nodiscard]] base::Result<std::size_t> ReadOutput(OutputPipe which, char* buffer,
                                                     std::size_t size);
  // Wakes every reader blocked in ReadOutput, now and later (for a grandchild that keeps a pipe
  // open after the child ended).
  void CancelReads();

  // False once the child has ended (it is collected then).
  [[nodiscard]] bool Running();
  // Waits until the child ends.
  ExitStatus Wait();
  // Waits at most `limit`; nothing when the child is still running then.
  std::optional<ExitStatus> WaitFor(std::chrono::milliseconds limit);
  // Ends the child and its group at once (SIGKILL); nothing when it has already ended.
  void Kill();

 private:
  ChildProcess(int pid, std::intptr_t outputFd, std::intptr_t errorsFd, std::intptr_t cancelRead,
               std::intptr_t cancelWrite)
      : pid_(pid),
        outputFd_(outputFd),
        errorsFd_(errorsFd),
        cancelRead_(cancelRead),
        cancelWrite_(cancelWrite) {}
  // Collects the child if it has ended; call with mutex_ held.
  bool reapLocked(bool block);
  // Reads from the open pipe `pipe` as ReadOutput does.
  [[nodiscard]] base::Result<std::size_t> readPipe(std::intptr_t pipe, char* buffer,
                                                   std::size_t size);
  // Closes one of the system handles below if it is open and marks it closed (-1).
  static void closeHandle(std::intptr_t& handle);

  // System handles: descriptors on Linux; on Windows the pipes' handles, cancelRead_ an event
  // (cancelWrite_ unused), and the process and its job object below.
  int pid_;
  std::intptr_t outputFd_;
  std::intptr_t errorsFd_;
  std::intptr_t cancelRead_;
  std::intptr_t cancelWrite_;
  std::intptr_t processHandle_ = -1;
  std::intptr_t job_ = -1;
  std::mutex mutex_;
  std::optional<ExitStatus> status_;  // guarded by mutex_; set once the child is collected
};

}  // namespace qivo::platform

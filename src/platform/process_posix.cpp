#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/posix_support.hpp"
#include "platform/process.hpp"

extern char** environ;  // NOLINT: the process environment, declared by no header

namespace qivo::platform {
namespace {

using base::Error;

using posix::CloseQuietly;
using posix::ErrnoText;

// The handles of a ChildProcess are pointer-sized for Windows; here they hold descriptors.
void CloseQuietly(std::intptr_t& fd) {
  if (fd >= 0) ::close(static_cast<int>(fd));
  fd = -1;
}

// The inherited environment with the additions appended; an addition replaces an inherited
// variable of the same name (with duplicates, which one a program sees depends on its runtime).
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& additions) {
  auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> result;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view inherited(*entry);
    bool replaced = false;
    for (const auto& addition : additions) {
      if (nameOf(addition) == nameOf(inherited)) replaced = true;
    }
    if (!replaced) result.emplace_back(inherited);
  }
  result.insert(result.end(), additions.begin(), additions.end());
  return result;
}

ExitStatus FromWaitStatus(int status) {
  ExitStatus result;
  if (WIFEXITED(status)) {
    result.exited = true;
    result.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

// Owns the descriptors and spawn objects while a child is being started.
struct SpawnParts {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  bool actionsReady = false;
  bool attributesReady = false;
  int pipes[2][2] = {{-1, -1}, {-1, -1}};  // [output|errors][read|write]
  int cancel[2] = {-1, -1};

  ~SpawnParts() {
    if (actionsReady) posix_spawn_file_actions_destroy(&actions);
    if (attributesReady) posix_spawnattr_destroy(&attributes);
    for (auto& pipe : pipes) {
      CloseQuietly(pipe[0]);
      CloseQuietly(pipe[1]);
    }
    CloseQuietly(cancel[0]);
    CloseQuietly(cancel[1]);
  }
};

// The parent-death signal is tied to the thread that forked the child, not to the process: a
// child forked by a pass's thread would be killed when that pass ends. Children that must end
// with the agent are therefore forked by this one thread, which lives as long as the process.
class Forker {
 public:
  static Forker& Instance() {
    static auto* forker = new Forker();  // never destroyed: the thread runs until the end
    return *forker;
  }

  // Runs `job` on the forking thread and returns when it has run.
  void Run(const std::function<void()>& job) {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return job_ == nullptr; });
    job_ = &job;
    ready_.notify_all();
    idle_.wait(lock, [this, &job] { return job_ != &job; });
  }

 private:
  Forker() {
    std::thread([this] {
      std::unique_lock lock(mutex_);
      for (;;) {
        ready_.wait(lock, [this] { return job_ != nullptr; });
        (*job_)();
        job_ = nullptr;
        idle_.notify_all();
      }
    }).detach();
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable idle_;
  const std::function<void()>* job_ = nullptr;  // guarded by mutex_
};

// fork + exec with the parent-death signal set in between. Between fork and exec the child only
// makes async-signal-safe calls. An exec failure comes back through a close-on-exec pipe.
base::Result<pid_t> ForkEndingWithAgent(const std::string& program, char* const argv[],
                                        char* const envp[], const int outputs[2],
                                        const ChildOutput modes[2]) {
  int report[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) != 0) return Error("pipe: " + ErrnoText(errno));
  const pid_t agent = ::getpid();
  pid_t pid = -1;
  int forkError = 0;
  Forker::Instance().Run([&] {
    pid = ::fork();
    if (pid < 0) forkError = errno;
    // Both sides make the child a group leader, so the group exists whichever runs first; the
    // parent's call fails harmlessly once the child has executed.
    if (pid > 0) ::setpgid(pid, pid);
    if (pid != 0) return;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != agent) ::_exit(127);  // the agent ended before the signal was set
    ::setpgid(0, 0);
    for (int i = 0; i < 2; ++i) {
      const int target = i == 0 ? STDOUT_FILENO : STDERR_FILENO;
      if (modes[i] == ChildOutput::kPipe) {
        ::dup2(outputs[i], target);
      } else if (modes[i] == ChildOutput::kDiscard) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, target);
      }
    }
    // As for spawned children: stop signals unblocked and at their defaults, SIGPIPE too.
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (const int signal : {SIGINT, SIGTERM, SIGPIPE}) ::sigaction(signal, &byDefault, nullptr);
    ::execve(program.c_str(), argv, envp);
    const int error = errno;
    [[maybe_unused]] const auto written = ::write(report[1], &error, sizeof error);
    ::_exit(127);
  });
  CloseQuietly(report[1]);
  if (pid < 0) {
    CloseQuietly(report[0]);
    return Error("fork/exec " + program + ": " + ErrnoText(forkError));
  }
  int execError = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &execError, sizeof execError);
  } while (got < 0 && errno == EINTR);
  CloseQuietly(report[0]);
  if (got == static_cast<ssize_t>(sizeof execError)) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return Error("fork/exec " + program + ": " + ErrnoText(execError));
  }
  return pid;
}

}  // namespace

std::string ExitStatus::Describe() const {
  if (exited) return "exit status " + std::to_string(code);
  const char* name = ::strsignal(signal);
  std::string text = name != nullptr ? name : "signal " + std::to_string(signal);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return "signal: " + text;
}

base::Result<std::unique_ptr<ChildProcess>> ChildProcess::Start(const ProcessSpec& spec) {
  SpawnParts parts;
  if (posix_spawn_file_actions_init(&parts.actions) != 0) return Error("posix_spawn: sin memoria");
  parts.actionsReady = true;
  if (posix_spawnattr_init(&parts.attributes) != 0) return Error("posix_spawn: sin memoria");
  parts.attributesReady = true;

  const ChildOutput modes[2] = {spec.output, spec.errors};
  bool anyPipe = false;
  for (int i = 0; i < 2; ++i) {
    const int target = i == 0 ? STDOUT_FILENO : STDERR_FILENO;
    if (modes[i] == ChildOutput::kPipe) {
      // Close-on-exec everywhere: only the dup2 copy reaches this child, and no other child
      // started meanwhile inherits the pipe (it would hold the pipe open past this child's end).
      if (::pipe2(parts.pipes[i], O_CLOEXEC) != 0) return Error("pipe: " + ErrnoText(errno));
      posix_spawn_file_actions_adddup2(&parts.actions, parts.pipes[i][1], target);
      anyPipe = true;
    } else if (modes[i] == ChildOutput::kDiscard) {
      posix_spawn_file_actions_addopen(&parts.actions, target, "/dev/null", O_WRONLY, 0);
    }
  }
  if (anyPipe && ::pipe2(parts.cancel, O_CLOEXEC | O_NONBLOCK) != 0) {
    return Error("pipe: " + ErrnoText(errno));
  }

  // The agent blocks its stop signals in every thread, and a blocked mask survives exec: without
  // this the child could never be stopped by SIGTERM. An ignored SIGPIPE would survive too.
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&parts.attributes, &empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&parts.attributes, &defaults);
  // A group of its own: whatever the child starts in turn is ended with it (see Kill, reapLocked).
  posix_spawnattr_setpgroup(&parts.attributes, 0);
  posix_spawnattr_setflags(&parts.attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  const std::string program = spec.program.string();
  std::vector<std::string> argumentTexts;
  argumentTexts.push_back(program);
  argumentTexts.insert(argumentTexts.end(), spec.arguments.begin(), spec.arguments.end());
  std::vector<char*> argv;
  for (auto& text : argumentTexts) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = ChildEnvironment(spec.environmentAdditions);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  if (spec.endWithAgent) {
    if (spec.searchPath) return Error("fork/exec " + program + ": search path not supported");
    const int outputs[2] = {parts.pipes[0][1], parts.pipes[1][1]};
    auto forked = ForkEndingWithAgent(program, argv.data(), envp.data(), outputs, modes);
    if (!forked) return forked.error();
    pid = *forked;
  }
  const int failed = spec.endWithAgent ? 0
                     : spec.searchPath ? posix_spawnp(&pid, program.c_str(), &parts.actions,
                                                      &parts.attributes, argv.data(), envp.data())
                                       : posix_spawn(&pid, program.c_str(), &parts.actions,
                                                     &parts.attributes, argv.data(), envp.data());
  if (failed != 0) return Error("fork/exec " + program + ": " + ErrnoText(failed));

  // The child has its copies; the agent keeps only the read ends.
  CloseQuietly(parts.pipes[0][1]);
  CloseQuietly(parts.pipes[1][1]);
  std::unique_ptr<ChildProcess> child(new ChildProcess(pid, parts.pipes[0][0], parts.pipes[1][0],
                                                       parts.cancel[0], parts.cancel[1]));
  parts.pipes[0][0] = parts.pipes[1][0] = parts.cancel[0] = parts.cancel[1] = -1;
  return child;
}

void ChildProcess::closeHandle(std::intptr_t& handle) { CloseQuietly(handle); }

base::Result<std::size_t> ChildProcess::readPipe(std::intptr_t pipe, char* buffer,
                                                 std::size_t size) {
  const int fd = static_cast<int>(pipe);
  for (;;) {
    pollfd watched[2] = {{fd, POLLIN, 0}, {static_cast<int>(cancelRead_), POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Error("poll: " + ErrnoText(errno));
    }
    if (watched[1].revents != 0) return std::size_t{0};
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR || errno == EAGAIN) continue;
    return Error("read: " + ErrnoText(errno));
  }
}

void ChildProcess::CancelReads() {
  if (cancelWrite_ < 0) return;
  const char wake = 1;
  // Never read back: the pipe stays readable, so later reads end at once too.
  [[maybe_unused]] const ssize_t ignored = ::write(static_cast<int>(cancelWrite_), &wake, 1);
}

bool ChildProcess::reapLocked(bool block) {
  if (status_) return true;
  // Until collected, the ended child (a zombie) keeps its id and so its group's id from reuse:
  // what it left running in its group is ended first, then the child is collected.
  for (;;) {
    siginfo_t info{};
    const int waited =
        ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
    if (waited < 0 && errno == EINTR) continue;
    if (waited == 0 && info.si_pid == 0) return false;  // still running
    if (waited == 0) ::kill(-pid_, SIGKILL);
    break;
  }
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (done == pid_) {
      status_ = FromWaitStatus(status);
      return true;
    }
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) {
      // Nobody else collects our children; treat a vanished child as ended.
      status_ = ExitStatus{};
      return true;
    }
    return false;
  }
}

ExitStatus ChildProcess::Wait() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (reapLocked(false)) return *status_;
    }
    // Wait without collecting: the ended child stays a zombie until collected under the lock,
    // so its id cannot be reused while Kill might still signal it.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
  }
}

std::optional<ExitStatus> ChildProcess::WaitFor(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (reapLocked(false)) return *status_;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

void ChildProcess::Kill() {
  std::lock_guard lock(mutex_);
  // The whole group: a grandchild the child started goes too.
  if (!reapLocked(false)) ::kill(-pid_, SIGKILL);
}

}  // namespace qivo::platform

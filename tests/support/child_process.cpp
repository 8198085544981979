/*
 * Starts programs with fork and exec and watches processes until they end or stop. A ChildProcess
 * keeps the child's status in status_ once waitpid has reaped it; WaitFor, Signal and the
 * destructor check it first, since the system may then give the pid to another process. EndsSoon
 * and StopsSoon need only a pid, not a child of this process, so they ask kill and /proc instead
 * of waitpid. All waiting is polling against a steady clock.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

namespace qivo::testing {

ChildProcess::ChildProcess(const std::filesystem::path& program,
                           const std::vector<std::string>& arguments,
                           const std::filesystem::path& workingFolder,
                           const std::filesystem::path& outputFile,
                           const std::map<std::string, std::string>& environment) {
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The test process may block stop signals for its own dispatcher: give the child defaults.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Errors after the fork cannot throw into the test; they show up as exit status 126 here or
    // 127 when execv fails. _exit skips the exit handlers and stream buffers copied from the
    // parent.
    if (::chdir(workingFolder.c_str()) != 0) ::_exit(126);
    const int fd = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) ::_exit(126);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::close(fd);
    // A child that reads standard input gets end of file instead of waiting on the terminal.
    const int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, 0);
    // These are added to the inherited environment and replace variables of the same name.
    for (const auto& [key, value] : environment) ::setenv(key.c_str(), value.c_str(), 1);
    std::vector<char*> raw;
    // execv does not search PATH, and it runs after chdir, so a relative program path is resolved
    // against `workingFolder`.
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    ::execv(raw[0], raw.data());
    ::_exit(127);
  }
}

ChildProcess::~ChildProcess() {
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::optional<int> ChildProcess::WaitFor(std::chrono::milliseconds limit) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // A child killed by SIGKILL (9) reports 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    // Checked after waitpid, so a limit of zero still asks once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void ChildProcess::Signal(int signalNumber) const {
  if (!status_) ::kill(pid_, signalNumber);
}

namespace {

// The state letter of a process or thread from its /proc stat file ('R', 'S', 'T', 'Z'…); 0
// when the file cannot be read.
char stateIn(const std::filesystem::path& statFile) {
  std::string stat;
  if (FILE* f = std::fopen(statFile.c_str(), "r")) {
    char buffer[512] = {};
    stat = std::fgets(buffer, sizeof buffer, f) != nullptr ? buffer : "";
    std::fclose(f);
  }
  // The name in parentheses may itself hold spaces or parentheses, so the last ')' counts. In "42
  // (a b) S 1" it is at 7 and the state at 9.
  const auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 ? stat[close + 2] : '\0';
}

}  // namespace

bool EndsSoon(pid_t pid) {
  const std::filesystem::path stat = "/proc/" + std::to_string(pid) + "/stat";
  auto ended = [pid, &stat] {
    // Signal 0 only tests for existence; an error other than ESRCH, such as a missing permission,
    // means the process is there.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    return stateIn(stat) == 'Z';
  };
  if (WaitUntil(ended, std::chrono::seconds(5))) return true;
  ::kill(pid, SIGKILL);
  return false;
}

bool StopsSoon(pid_t pid) {
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  return WaitUntil(
      [&] {
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
          const char state = stateIn(task.path() / "stat");
          if (state != 'T' && state != 't') return false;
        }
        // An unreadable task folder makes the loop run zero times, and a vanished process must not
        // count as stopped.
        return !error;
      },
      std::chrono::seconds(5));
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace qivo::testing

#include "utils/background.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "support/temp_folder.hpp"

namespace qivo::utils {
namespace {

// What the child below reports through its exit status.
enum Outcome : int {
  kFlagFreedAndNothingToWaitFor = 0,
  kStartedAnyway = 1,
  kFlagLeftSet = 2,
  kGroupStillCounting = 3,
  kCannotDropRoot = 4,
};

// When the system refuses a new thread, the pass does not run, its busy flag is free again for
// the next tick, and the group has nothing to wait for (Wait() must return).
TEST(StartPass, AThreadTheSystemRefusesLeavesTheFlagFreeAndNothingToWaitFor) {
  qivo::testing::TempFolder folder;
  qivo::testing::WorkingFolder cwd(folder.path());  // the logged error lands here, if anywhere
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The thread limit binds only an unprivileged user: root leaves for "nobody" first.
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(kCannotDropRoot);
    }
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_NPROC, &none);
    BusyFlag flag;
    TaskGroup group;
    bool ran = false;
    const bool started = StartPass(flag, group, [&] { ran = true; });
    if (started || ran) ::_exit(kStartedAnyway);
    if (flag.IsSet()) ::_exit(kFlagLeftSet);
    if (group.Running() != 0) ::_exit(kGroupStillCounting);
    group.Wait();
    ::_exit(kFlagFreedAndNothingToWaitFor);
  }
  // A group left counting a task that never ran would wait for ever: the wait is bounded.
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 200 && ended == 0; ++i) {
    ended = ::waitpid(child, &status, WNOHANG);
    if (ended == 0) ::usleep(50'000);
  }
  if (ended == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the child never ended: its task group waits for a thread that never started";
  }
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), kFlagFreedAndNothingToWaitFor);
}

TEST(StartPass, ABusyFlagStartsNothingAndAFinishedPassFreesIt) {
  BusyFlag flag;
  TaskGroup group;
  std::atomic<int> runs{0};
  ASSERT_TRUE(flag.TryAcquire());
  EXPECT_FALSE(StartPass(flag, group, [&] { ++runs; }));
  flag.Release();
  EXPECT_TRUE(StartPass(flag, group, [&] { ++runs; }));
  group.Wait();
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(flag.IsSet());
}

}  // namespace
}  // namespace qivo::utils

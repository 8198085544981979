// Child processes through the platform launcher: arguments, environment, outputs, exit status,
// waiting, killing, and no zombie left behind.
#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/child_process.hpp"

namespace qivo::platform {
namespace {

using namespace std::chrono_literals;

// Runs the script under `sh` with three fixed arguments for it to print back. The "sh" after the
// script becomes `$0`, so `$1` to `$3` are `a`, `b c` and `"d"`, quotes included. A failed start
// is recorded as a test failure and gives null, which callers check before using the child.
std::unique_ptr<ChildProcess> Shell(const std::string& script,
                                    ChildOutput output = ChildOutput::kPipe,
                                    ChildOutput errors = ChildOutput::kInherit,
                                    std::vector<std::string> environment = {}) {
  ProcessSpec spec;
  spec.program = "sh";
  spec.searchPath = true;
  spec.arguments = {"-c", script, "sh", "a", "b c", "\"d\""};
  spec.output = output;
  spec.errors = errors;
  spec.environmentAdditions = std::move(environment);
  auto child = ChildProcess::Start(spec);
  EXPECT_TRUE(child) << child.error().message();
  return child ? std::move(*child) : nullptr;
}

// Collects one pipe until a read fails or returns zero bytes. Both end the loop alike, so what
// arrived before a cancelled read is still returned.
std::string ReadAll(ChildProcess& child, OutputPipe which) {
  std::string all;
  char buffer[4096];
  for (;;) {
    auto n = child.ReadOutput(which, buffer, sizeof buffer);
    if (!n || *n == 0) return all;
    all.append(buffer, *n);
  }
}

// Signal 0 only asks whether the id exists. A zombie still holds its id, so this turns true only
// after the process has been collected.
bool Gone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The first line a child writes: the id of the grandchild it started.
int FirstLineNumber(ChildProcess& child) {
  std::string line;
  char c = 0;
  while (line.find('\n') == std::string::npos) {
    auto n = child.ReadOutput(OutputPipe::kOutput, &c, 1);
    if (!n || *n != 1) return -1;
    line += c;
  }
  return std::stoi(line);
}

TEST(ChildProcess, PassesArgumentsUnchangedAndReportsTheExitStatus) {
  // The shell's `printf` repeats its format for each argument, so a value that was split or
  // re-quoted would change the number or content of the `|` fields.
  auto child = Shell("printf '%s|' \"$@\"; exit 3");
  ASSERT_TRUE(child);
  EXPECT_EQ(ReadAll(*child, OutputPipe::kOutput), "a|b c|\"d\"|");
  const ExitStatus status = child->Wait();
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 3);
  EXPECT_FALSE(status.Success());
  EXPECT_EQ(status.Describe(), "exit status 3");
  EXPECT_TRUE(Shell("exit 0", ChildOutput::kDiscard)->Wait().Success());
}

TEST(ChildProcess, AddsToTheEnvironmentReplacingSameNames) {
  ::setenv("QIVO_PRUEBA_HEREDADA", "viejo", 1);
  ::setenv("QIVO_PRUEBA_OTRA", "se queda", 1);
  // `grep -c` counts the entries with the inherited name: 1 means it was replaced, while an
  // appended duplicate would give 2.
  auto child = Shell(
      "env | grep -c '^QIVO_PRUEBA_HEREDADA='; printf '%s/%s' \"$QIVO_PRUEBA_HEREDADA\" "
      "\"$QIVO_PRUEBA_OTRA\"",
      ChildOutput::kPipe, ChildOutput::kInherit, {"QIVO_PRUEBA_HEREDADA=nuevo"});
  ASSERT_TRUE(child);
  EXPECT_EQ(ReadAll(*child, OutputPipe::kOutput), "1\nnuevo/se queda");
  EXPECT_TRUE(child->Wait().Success());
}

TEST(ChildProcess, KeepsOutputsApart) {
  auto child = Shell("echo salida; echo errores >&2", ChildOutput::kDiscard, ChildOutput::kPipe);
  ASSERT_TRUE(child);
  EXPECT_EQ(ReadAll(*child, OutputPipe::kErrors), "errores\n");
  EXPECT_FALSE(child->ReadOutput(OutputPipe::kOutput, nullptr, 0)) << "stdout is not a pipe";
  EXPECT_TRUE(child->Wait().Success());
}

TEST(ChildProcess, AProgramThatCannotStartIsAnError) {
  ProcessSpec spec;
  spec.program = "/no/existe/zultarin.exe";
  auto missing = ChildProcess::Start(spec);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "fork/exec /no/existe/zultarin.exe: no such file or directory");
  // A bare name that no search folder holds has to fail at the start too, not as a child that
  // exits.
  spec.program = "zultarin-que-no-existe.exe";
  spec.searchPath = true;
  EXPECT_FALSE(ChildProcess::Start(spec));
}

// The fork path of children that end with the agent keeps the launcher's contract: arguments,
// environment and piped outputs, and an exec failure reported as an error.
TEST(ChildProcess, AChildThatEndsWithTheAgentStartsLikeAnyOther) {
  ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.arguments = {"-c", "echo \"$1|$QIVO_X\"; echo err >&2; exit 4", "sh", "b c"};
  spec.environmentAdditions = {"QIVO_X=equis"};
  spec.output = ChildOutput::kPipe;
  spec.errors = ChildOutput::kPipe;
  spec.endWithAgent = true;
  auto child = ChildProcess::Start(spec);
  ASSERT_TRUE(child) << child.error().message();
  EXPECT_EQ(ReadAll(**child, OutputPipe::kOutput), "b c|equis\n");
  // Reading the pipes one after the other works because the script writes only a few bytes to
  // standard error. Output larger than the pipe's buffer could block the child before it closed
  // standard output.
  EXPECT_EQ(ReadAll(**child, OutputPipe::kErrors), "err\n");
  EXPECT_EQ((*child)->Wait().code, 4);

  // The spec still has `endWithAgent` set, so this failure takes the same start path as the child
  // above.
  spec.program = "/no/existe/plugin";
  auto missing = ChildProcess::Start(spec);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "fork/exec /no/existe/plugin: no such file or directory");
}

// A child started to end with the agent, from a thread that has ended since, lives on while the
// agent runs and is gone once the agent is killed with SIGKILL (no chance to clean up).
TEST(ChildProcess, AChildThatEndsWithTheAgentDoesNotOutliveItsSigkill) {
  ProcessSpec spec;
  spec.program = QIVO_END_WITH_AGENT_HELPER;
  spec.arguments = {"/bin/sleep", "300"};
  spec.output = ChildOutput::kPipe;
  auto agent = ChildProcess::Start(spec);
  ASSERT_TRUE(agent) << agent.error().message();
  const int grandchild = FirstLineNumber(**agent);
  ASSERT_GT(grandchild, 0) << "the stand-in agent printed no child id";
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(Gone(grandchild)) << "the child must outlive the thread that started it";
  (*agent)->Kill();
  (*agent)->Wait();
  EXPECT_TRUE(qivo::testing::EndsSoon(grandchild)) << "the child outlived the agent";
}

TEST(ChildProcess, WaitsKillsAndCollects) {
  // `exec` turns the shell into the sleep itself, so the id and the kill refer to one process.
  auto child = Shell("exec sleep 30", ChildOutput::kDiscard);
  ASSERT_TRUE(child);
  const int pid = child->Id();
  EXPECT_TRUE(child->Running());
  EXPECT_FALSE(child->WaitFor(50ms));
  child->Kill();
  const ExitStatus status = child->Wait();
  EXPECT_FALSE(status.exited);
  EXPECT_EQ(status.signal, SIGKILL);
  EXPECT_EQ(status.Describe(), "signal: killed");
  EXPECT_FALSE(child->Running());
  EXPECT_TRUE(Gone(pid));
  child->Kill();  // nothing left to kill: no signal goes to a recycled id

  int abandoned = 0;
  {
    auto running = Shell("exec sleep 30", ChildOutput::kDiscard);
    abandoned = running->Id();
  }
  EXPECT_TRUE(Gone(abandoned)) << "a dropped child is killed and collected";
}

// What a child starts ends with it: when the child is killed, and when it ends by itself and is
// collected; both launch paths (spawned, and forked to end with the agent).
TEST(ChildProcess, AGrandchildEndsWithItsChild) {
  struct Case {
    const char* name;
    bool endWithAgent;
    bool childEndsItself;
  };
  const Case cases[] = {
      {"spawned, killed", false, false},
      {"spawned, ends itself", false, true},
      {"forked, killed", true, false},
      {"forked, ends itself", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.arguments = {"-c", std::string("sleep 600 >/dev/null 2>&1 & echo $!; ") +
                                (c.childEndsItself ? "exit 0" : "exec sleep 600")};
    spec.output = ChildOutput::kPipe;
    spec.endWithAgent = c.endWithAgent;
    auto child = ChildProcess::Start(spec);
    ASSERT_TRUE(child) << child.error().message();
    const int grandchild = FirstLineNumber(**child);
    ASSERT_GT(grandchild, 0);
    if (!c.childEndsItself) (*child)->Kill();
    (*child)->Wait();
    EXPECT_TRUE(qivo::testing::EndsSoon(grandchild)) << "the grandchild outlived its child";
  }
}

TEST(ChildProcess, CancelledReadsEndWhileAGrandchildHoldsThePipe) {
  // The background sleep inherits the pipe's write end, so the shell's exit does not bring end of
  // file; that comes about two seconds later.
  auto child = Shell("sleep 2 & echo listo", ChildOutput::kPipe);
  ASSERT_TRUE(child);
  EXPECT_TRUE(child->Wait().Success());
  std::string seen;
  std::thread reader([&] { seen = ReadAll(*child, OutputPipe::kOutput); });
  // Gives the reader time to take the line and block in its next read, which the cancel then has
  // to end.
  std::this_thread::sleep_for(100ms);
  child->CancelReads();
  reader.join();
  EXPECT_EQ(seen, "listo\n");
}

}  // namespace
}  // namespace qivo::platform

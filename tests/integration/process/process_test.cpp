// Child processes through the platform launcher: arguments, environment, outputs, exit status,
// waiting, killing, and no zombie left behind.
#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace qivo::platform {
namespace {

using namespace std::chrono_literals;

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

std::string ReadAll(ChildProcess& child, OutputPipe which) {
  std::string all;
  char buffer[4096];
  for (;;) {
    auto n = child.ReadOutput(which, buffer, sizeof buffer);
    if (!n || *n == 0) return all;
    all.append(buffer, *n);
  }
}

bool Gone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(ChildProcess, PassesArgumentsUnchangedAndReportsTheExitStatus) {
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
  spec.program = "zultarin-que-no-existe.exe";
  spec.searchPath = true;
  EXPECT_FALSE(ChildProcess::Start(spec));
}

TEST(ChildProcess, WaitsKillsAndCollects) {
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

TEST(ChildProcess, CancelledReadsEndWhileAGrandchildHoldsThePipe) {
  auto child = Shell("sleep 2 & echo listo", ChildOutput::kPipe);
  ASSERT_TRUE(child);
  EXPECT_TRUE(child->Wait().Success());
  std::string seen;
  std::thread reader([&] { seen = ReadAll(*child, OutputPipe::kOutput); });
  std::this_thread::sleep_for(100ms);
  child->CancelReads();
  reader.join();
  EXPECT_EQ(seen, "listo\n");
}

}  // namespace
}  // namespace qivo::platform

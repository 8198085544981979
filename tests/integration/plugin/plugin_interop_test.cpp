// The other direction: a Go host built with HashiCorp's go-plugin starts plugins built with this
// repository's library and runs its scenario against them (go/src/qivoeventos/gohost).
#include <gtest/gtest.h>

#include <chrono>

#include "platform/process.hpp"
#include "plugin_test_support.hpp"

namespace qivo::plugin {
namespace {

struct GoHostRun {
  std::string output;
  platform::ExitStatus status;
};

GoHostRun RunGoHost(const std::vector<std::string>& arguments) {
  platform::ProcessSpec spec;
  spec.program = testing::kGoHost;
  spec.arguments = arguments;
  spec.output = platform::ChildOutput::kPipe;
  spec.errors = platform::ChildOutput::kInherit;
  auto child = platform::ChildProcess::Start(spec);
  if (!child) return {"no arranco: " + child.error().message(), {}};
  GoHostRun run;
  char buffer[4096];
  for (;;) {
    auto n = (*child)->ReadOutput(platform::OutputPipe::kOutput, buffer, sizeof buffer);
    if (!n || *n == 0) break;
    run.output.append(buffer, *n);
  }
  run.status = (*child)->Wait();
  return run;
}

struct Scenario {
  std::string name;
  std::string mode;
  std::string plugin;
};

class GoHostTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(GoHostTest, RunsItsScenarioAgainstThePlugin) {
  const GoHostRun run = RunGoHost({GetParam().mode, GetParam().plugin});
  EXPECT_EQ(run.output, "ok\n");
  EXPECT_TRUE(run.status.Success()) << run.status.Describe();
}

INSTANTIATE_TEST_SUITE_P(Plugins, GoHostTest,
                         ::testing::Values(
                             // The Go host against the Go plugin: shows the scenario itself holds
                             // between two go-plugin peers, so a failure below is ours.
                             Scenario{"GoPlugin", "check", testing::kGoPlugin},
                             Scenario{"CppPlugin", "check", testing::kCppPlugin},
                             Scenario{"ExamplePlugin", "ejemplo", testing::kExamplePlugin}),
                         [](const auto& testCase) { return testCase.param.name; });

}  // namespace
}  // namespace qivo::plugin

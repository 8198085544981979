// The agent's stop signals end its plugins. The signals are blocked in every thread of the
// agent (and of this test, which installs them first thing in main), so this also shows that
// plugin processes start with them unblocked.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/process.hpp"
#include "platform/stop_signals.hpp"
#include "plugin_test_support.hpp"

namespace qivo::plugin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::ConfigFor;
using testing::ProcessGone;

// A process counts as gone only once it has been reaped, so this turns true when the host has
// collected every child.
bool AllGone(const std::vector<int>& pids) {
  for (const int pid : pids) {
    if (!ProcessGone(pid)) return false;
  }
  return true;
}

void StopsEveryPluginOn(int signalNumber) {
  std::vector<std::shared_ptr<PluginClient>> clients;
  std::vector<int> pids;
  // Two plugins that quit when asked and one that ignores the request, so one signal has to cover
  // both ways of ending.
  const std::pair<std::string, std::string> plugins[] = {{testing::kGoPlugin, "/datos"},
                                                         {testing::kCppPlugin, "/datos"},
                                                         {testing::kGoPlugin, "ignorar-quit"}};
  for (const auto& [program, argument] : plugins) {
    auto client = PluginClient::Create(ConfigFor(program, {argument}));
    client->WatchStopSignals();
    ASSERT_TRUE(client->Start());
    ASSERT_TRUE(client->DispenseEventPlugin());
    pids.push_back(*client->ProcessId());
    clients.push_back(client);
  }
  // One more that never completes its handshake: it is killed at once.
  auto silent = PluginClient::Create(ConfigFor(testing::kRoguePlugin, {"silencio"}));
  silent->WatchStopSignals();
  base::Status silentStart;
  // Start blocks until the handshake or its 20-second timeout, so it runs on its own thread while
  // this one waits for the process id to appear.
  std::thread starting([&] { silentStart = silent->Start(); });
  while (!silent->ProcessId()) std::this_thread::sleep_for(5ms);
  pids.push_back(*silent->ProcessId());

  const auto began = Clock::now();
  ::kill(::getpid(), signalNumber);
  while (!AllGone(pids) && Clock::now() - began < 6s) std::this_thread::sleep_for(10ms);
  const auto took = Clock::now() - began;
  EXPECT_TRUE(AllGone(pids));
  // The plugin that ignores Quit uses up the grace period, so handling the plugins one after
  // another has little room within this limit.
  EXPECT_LT(took, 3s) << "plugins must be gone within about the 2 s grace period";
  // Joined before silentStart is read, since the other thread writes it without a lock.
  starting.join();
  ASSERT_FALSE(silentStart);
  // This text, and not the timeout's, shows that the signal ended the pending Start.
  EXPECT_EQ(silentStart.error().message(), "plugin exited before we could connect");
  for (auto& client : clients) EXPECT_TRUE(client->Exited());
}

TEST(PluginStopSignals, TerminationStopsEveryPlugin) { StopsEveryPluginOn(SIGTERM); }

TEST(PluginStopSignals, InterruptStopsEveryPlugin) { StopsEveryPluginOn(SIGINT); }

// A blocked signal mask survives exec: if the child inherited it, SIGTERM would stay pending,
// sleep would run its 30 seconds, and WaitFor would give up after 5.
TEST(ChildProcess, StartsWithTheStopSignalsUnblocked) {
  platform::ProcessSpec spec;
  spec.program = "sleep";
  spec.arguments = {"30"};
  spec.searchPath = true;
  auto child = platform::ChildProcess::Start(spec);
  ASSERT_TRUE(child) << child.error().message();
  ::kill((*child)->Id(), SIGTERM);
  auto status = (*child)->WaitFor(5s);
  ASSERT_TRUE(status) << "SIGTERM did not end the child";
  // False because a signal ended the process, so the signal number is the result to check.
  EXPECT_FALSE(status->exited);
  EXPECT_EQ(status->signal, SIGTERM);
  EXPECT_EQ(status->Describe(), "signal: terminated");
}

}  // namespace
}  // namespace qivo::plugin

int main(int argc, char** argv) {
  // Must come before any thread is created, because threads inherit the mask of their creator; one
  // with SIGTERM unblocked could take the signal and end the whole test program.
  qivo::platform::InstallStopSignals();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

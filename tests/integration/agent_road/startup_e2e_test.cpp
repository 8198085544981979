// The start-up as a person at the console meets it: a MySQL server that does not answer, named
// with its address while the agent waits for it; and scripts/run.sh, the demo, with the agent's
// port taken and with the ports of a folder made earlier.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "integration/agent_road/agent_fixture.hpp"
#include "platform/stream_socket.hpp"

namespace qivo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

TEST(StartupE2E, AMySqlServerThatDoesNotAnswerIsNamedWithItsAddressAtEveryRetry) {
  MariaDbServer nowhere = TestMariaDb();
  nowhere.host = "127.0.0.1";
  nowhere.port = std::to_string(FreePort());  // nothing listens there
  AgentRoad road(nowhere);
  road.Launch();
  const std::string expected =
      "MySQL no responde en 127.0.0.1:" + nowhere.port + " (\"mysql\" en " +
      (fs::canonical(road.bin()) / "config.json").string() + "); se reintenta cada 10 segundos\n";
  ASSERT_TRUE(WaitUntil([&] { return Occurrences(road.Console(), expected) >= 2; }, 40s))
      << road.Console();
  EXPECT_THAT(road.Console(), HasSubstr("Iniciando Ubicaciones...\n"));
  EXPECT_FALSE(road.WaitForExit(0ms).has_value()) << "the agent keeps waiting for MySQL";
}

// scripts/run.sh on the build of this tree (QIVO_RUN_SKIP_BUILD) in a run folder of the test's.
class RunScript {
 public:
  explicit RunScript(const fs::path& home) : home_(home) {}

  struct Outcome {
    int status = -1;
    std::string output;
  };
  Outcome Run(int agentPort, int mysqlPort, int simPort) {
    const fs::path output = home_.parent_path() / ("run-" + std::to_string(++runs_) + ".txt");
    ChildProcess script("/bin/bash", {std::string(QIVO_SOURCE_DIR) + "/scripts/run.sh"},
                        home_.parent_path(), output,
                        {{"QIVO_RUN_SKIP_BUILD", "1"},
                         {"QIVO_RUN_DIR", home_.string()},
                         {"QIVO_RUN_PORT", std::to_string(agentPort)},
                         {"QIVO_RUN_MYSQL_PORT", std::to_string(mysqlPort)},
                         {"QIVO_RUN_SIM_PORT", std::to_string(simPort)}});
    const auto status = script.WaitFor(120s);
    return {status.value_or(-1), ReadFile(output)};
  }
  [[nodiscard]] nlohmann::json Config() const {
    return nlohmann::json::parse(ReadFile(home_ / "config.json"), nullptr, false);
  }

 private:
  fs::path home_;
  int runs_ = 0;
};

TEST(StartupE2E, TheDemoScriptFailsWithTheAgentsMessageWhenItsPortIsTakenAndFollowsNewPorts) {
  TempFolder folder;
  auto taken = platform::Listener::ListenTcpRange(0, 0);
  ASSERT_TRUE(taken);
  const std::string port = taken->Address().substr(taken->Address().rfind(':') + 1);
  RunScript demo(folder.path() / "run");

  const int firstMysql = FreePort();
  const int sim = FreePort();
  auto outcome = demo.Run(std::stoi(port), firstMysql, sim);
  EXPECT_EQ(outcome.status, 1) << outcome.output;
  const fs::path config = fs::canonical(folder.path() / "run") / "config.json";
  EXPECT_THAT(outcome.output,
              HasSubstr("No se puede escuchar en el puerto " + port + " (listen tcp :" + port +
                        ": bind: address already in "
                        "use or not available): otro programa lo usa o no es un "
                        "puerto valido; detenga ese programa o cambie "
                        "\"portsrv\" en " +
                        config.string()));
  EXPECT_THAT(outcome.output,
              HasSubstr("Para el demo, otro puerto de la API: QIVO_RUN_PORT=<puerto> bash "
                        "scripts/run.sh"));
  EXPECT_EQ(demo.Config()["portsrv"], port);
  EXPECT_EQ(demo.Config()["mysql"]["port"], std::to_string(firstMysql));

  // The same folder run again on other ports: config.json follows them, sites kept.
  const int secondMysql = FreePort();
  const int secondSim = FreePort();
  outcome = demo.Run(std::stoi(port), secondMysql, secondSim);
  EXPECT_EQ(outcome.status, 1) << outcome.output;
  const nlohmann::json after = demo.Config();
  EXPECT_EQ(after["mysql"]["port"], std::to_string(secondMysql)) << after;
  ASSERT_EQ(after["cias"].size(), 2u) << after;
  for (const auto& cia : after["cias"]) {
    EXPECT_EQ(cia["apihost"], "http://127.0.0.1:" + std::to_string(secondSim)) << after;
  }
}

}  // namespace
}  // namespace qivo::testing

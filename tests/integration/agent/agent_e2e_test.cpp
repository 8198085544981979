// The agent executable run as an installer would run it: copied into a folder of its own and
// started from another folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <systemd/sd-daemon.h>

#include <map>

#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

namespace qivo {
namespace {

namespace fs = std::filesystem;
using qivo::testing::ChildProcess;
using qivo::testing::ReadFile;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// Each test runs a copy of the agent in bin and starts it with elsewhere as its working folder, so
// files made beside the executable can be told from files made in the current folder. A test
// writes a config.json or leaves it out, starts the process, polls until the agent answers or a
// file appears, then checks exit status, captured output and logs. The processes are locals of the
// test bodies, so they are destroyed before the temporary folder they run in.
class AgentTest : public ::testing::Test {
 protected:
  AgentTest() {
    fs::create_directories(bin());
    fs::create_directories(elsewhere());
    fs::copy_file(QIVO_AGENT_EXECUTABLE, agent());
  }

  fs::path bin() const { return temp_.path() / "bin"; }
  fs::path elsewhere() const { return temp_.path() / "elsewhere"; }
  fs::path agent() const { return bin() / "qivosync"; }

  // The key's case and the numeric port differ from the default file, which has "portsrv" with a
  // quoted value; tests that wait on this port rely on the agent reading this form too.
  void WriteConfig(int port) {
    qivo::testing::WriteFile(bin() / "config.json",
                             R"({"PortSrv": )" + std::to_string(port) + R"(, "cias": []})");
  }

  std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& arguments,
                                      const std::string& output) {
    return std::make_unique<ChildProcess>(agent(), arguments, elsewhere(), temp_.path() / output);
  }

  // A refused or timed-out connection counts as false, not as a test failure, so this can be
  // polled while the agent starts.
  static bool Answers(int port) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(1s);
    auto reply = client.Get("/dovrel/v1/hello");
    return reply && reply->status == 200;
  }

  // Gives an empty string when there is no logs folder. Files are joined in no fixed order, so
  // look only for text that lies within one file.
  std::string ErrorLogs(const fs::path& folder) {
    std::string all;
    if (!fs::exists(folder / "logs")) return all;
    for (const auto& entry : fs::directory_iterator(folder / "logs")) all += ReadFile(entry.path());
    return all;
  }

  qivo::testing::TempFolder temp_;
};

TEST_F(AgentTest, FirstRunCreatesItsFilesBesideTheExecutableAndServes) {
  const int port = qivo::testing::FreePort();
  // The first run writes the default port; start from a file that names a free one instead,
  // then check a true first run separately below.
  WriteConfig(port);
  auto process = Start({}, "out.txt");
  ASSERT_TRUE(qivo::testing::WaitUntil([&] { return Answers(port); }, 10s))
      << ReadFile(temp_.path() / "out.txt");

  httplib::Client client("127.0.0.1", port);
  auto greeting = client.Get("/");
  ASSERT_TRUE(greeting);
  EXPECT_THAT(greeting->body, HasSubstr("\n" + (fs::canonical(bin()) / "logs").string()));
  EXPECT_TRUE(fs::is_directory(bin() / "logs"));
  EXPECT_TRUE(fs::is_directory(bin() / "status"));
  const std::string console = ReadFile(temp_.path() / "out.txt");
  const std::string p = std::to_string(port);
  EXPECT_THAT(console, HasSubstr("Iniciando Ubicaciones...\nTrabajando con 0 ubicaciones\n"
                                 "\u25ba Servicio Arrancado\nEscuchando en http://127.0.0.1:" +
                                 p + "/ (puerto " + p + " de todas las interfaces)\n"));

  // A second agent on the same port stops before it starts any location, with status 1 and a
  // message that names the port and where to change it, on the console and in its error log.
  const fs::path bin2 = temp_.path() / "bin2";
  fs::create_directories(bin2);
  fs::copy_file(agent(), bin2 / "qivosync");
  fs::copy_file(bin() / "config.json", bin2 / "config.json");
  ChildProcess second(bin2 / "qivosync", {}, elsewhere(), temp_.path() / "second.txt");
  const auto status = second.WaitFor(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  const std::string expected = "No se puede escuchar en el puerto " + p + " (listen tcp :" + p +
                               ": bind: address already in use or not available): otro programa "
                               "lo usa o no es un puerto valido; detenga ese programa o cambie "
                               "\"portsrv\" en " +
                               (fs::canonical(bin2) / "config.json").string();
  const std::string secondConsole = ReadFile(temp_.path() / "second.txt");
  EXPECT_THAT(secondConsole, HasSubstr("Error: " + expected + "\n"));
  EXPECT_THAT(secondConsole, Not(HasSubstr("Iniciando Ubicaciones")));
  EXPECT_THAT(ErrorLogs(bin2), HasSubstr("ERROR: " + expected));
  EXPECT_TRUE(Answers(port));
}

TEST_F(AgentTest, TrueFirstRunWritesTheDefaultConfiguration) {
  auto process = Start({}, "out.txt");
  ASSERT_TRUE(qivo::testing::WaitUntil([&] { return fs::exists(bin() / "config.json"); }, 10s));
  ASSERT_TRUE(
      qivo::testing::WaitUntil([&] { return ReadFile(bin() / "config.json").ends_with("}"); }, 5s));
  EXPECT_THAT(ReadFile(bin() / "config.json"), HasSubstr("\"portsrv\": \"48802\"\n}"));
  EXPECT_TRUE(fs::is_directory(bin() / "logs"));
  // A folder that is not the agent's gets nothing of it.
  EXPECT_FALSE(fs::exists(elsewhere() / "logs"));
  EXPECT_FALSE(fs::exists(elsewhere() / "status"));
}

TEST_F(AgentTest, InterruptAndTerminationStopAfterTheFivePauseWithStatusZero) {
  for (const int signalNumber : {SIGINT, SIGTERM}) {
    const int port = qivo::testing::FreePort();
    WriteConfig(port);
    auto process = Start({}, "out.txt");
    ASSERT_TRUE(qivo::testing::WaitUntil([&] { return Answers(port); }, 10s));
    // Taken before the signal is sent, so the measured time cannot come out shorter than the
    // pause; 4900ms leaves 100ms of tolerance under five seconds.
    const auto signalled = std::chrono::steady_clock::now();
    process->Signal(signalNumber);
    const auto status = process->WaitFor(15s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_GE(std::chrono::steady_clock::now() - signalled, 4900ms);
  }
}

TEST_F(AgentTest, UnreadableConfigurationEndsWithStatusOneAndIsLeftAsItWas) {
  qivo::testing::WriteFile(bin() / "config.json", "{\"portsrv\": ");
  auto process = Start({}, "out.txt");
  const auto status = process->WaitFor(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  // The same truncated text proves that defaults were not written over it.
  EXPECT_EQ(ReadFile(bin() / "config.json"), "{\"portsrv\": ");
  EXPECT_THAT(ErrorLogs(bin()), HasSubstr("config.json no es un documento JSON valido"));
}

TEST_F(AgentTest, VerbsReportFailuresInTheErrorLogAndExitZero) {
  struct Case {
    std::vector<std::string> arguments;
    std::string logged;
  };
  std::vector<Case> cases = {
      {{"Install"}, "ERROR: Failed to Install Qivo Sync: Unknown action Install\n"},
      {{"bogus", "install"}, "ERROR: Failed to bogus Qivo Sync: Unknown action bogus\n"},
  };
  if (sd_booted() <= 0) {
    // Without systemd every verb fails with a clear reason (a second argument is ignored).
    cases.push_back({{"install", "now"},
                     "ERROR: Failed to install Qivo Sync: systemd is not running on this machine"});
    cases.push_back({{"stop"}, "ERROR: Failed to stop Qivo Sync: systemd is not running"});
  }
  // Typed in another folder or in the agent's own, a verb's error reaches the agent's logs (its
  // data folder's when QIVOSYNC_DATA_DIR names one); the other folder gets nothing.
  const fs::path data = temp_.path() / "datos";
  struct Where {
    fs::path starting;
    std::map<std::string, std::string> environment;
    fs::path logged;
  };
  const Where places[] = {{elsewhere(), {}, bin()},
                          {bin(), {}, bin()},
                          {elsewhere(), {{"QIVOSYNC_DATA_DIR", data.string()}}, data}};
  for (const auto& c : cases) {
    for (const Where& where : places) {
      fs::remove_all(bin() / "logs");
      fs::remove_all(data);
      ChildProcess process(agent(), c.arguments, where.starting, temp_.path() / "verb.txt",
                           where.environment);
      const auto status = process.WaitFor(10s);
      ASSERT_TRUE(status.has_value());
      EXPECT_EQ(*status, 0);
      EXPECT_THAT(ErrorLogs(where.logged), HasSubstr(c.logged)) << where.starting;
      EXPECT_FALSE(fs::exists(elsewhere() / "logs"));
      EXPECT_THAT(ReadFile(temp_.path() / "verb.txt"), HasSubstr("========ERROR========"));
      EXPECT_FALSE(fs::exists(bin() / "config.json"));  // a verb never runs the agent
    }
  }
}

}  // namespace
}  // namespace qivo

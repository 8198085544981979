// The plugin host against real plugin processes: one built with HashiCorp's go-plugin, the
// same behaviour built with this repository's C++ plugin library (over a Unix socket and over
// TCP), and a plugin that misbehaves on purpose.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "plugin_test_support.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

namespace qivo::plugin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::CapturedLog;
using testing::ConfigFor;
using testing::ProcessGone;

// Puts the fields in EventPluginArgs order (procesamiento, tipo, evento) while letting most calls
// omit the first. Args("ALTA", "<event/>") gives {"local", "ALTA", "<event/>"}, which the test
// plugins echo as "local|ALTA|<event/>".
EventPluginArgs Args(std::string tipo, std::string evento, std::string procesamiento = "local") {
  return EventPluginArgs{std::move(procesamiento), std::move(tipo), std::move(evento)};
}

// One plugin program and the single command line argument it is started with; the name becomes the
// last part of the test's name.
struct Peer {
  std::string name;
  std::string program;
  std::string argument;
};

// Gives each test a plugin process of its own, started and dispensed in SetUp and checked for
// removal in TearDown, so a test may kill or crash its plugin without touching the next one.
class PluginPeerTest : public ::testing::TestWithParam<Peer> {
 protected:
  void SetUp() override {
    client_ =
        PluginClient::Create(ConfigFor(GetParam().program, {GetParam().argument}, log_.Log()));
    // A failed ASSERT in SetUp skips the test body, but GoogleTest still runs TearDown.
    ASSERT_TRUE(client_->Start()) << "the plugin did not start";
    auto dispensed = client_->DispenseEventPlugin();
    ASSERT_TRUE(dispensed) << dispensed.error().message();
    plugin_ = *dispensed;
    // Kept apart from the client because TearDown asks about the process after the client has been
    // destroyed.
    pid_ = *client_->ProcessId();
  }

  void TearDown() override {
    // The dispensed plugin is let go before the client whose connection it uses.
    plugin_.reset();
    client_.reset();  // stops the plugin
    EXPECT_TRUE(ProcessGone(pid_));
  }

  // Declared before the client because the client's log sink holds a pointer to it: members are
  // destroyed in reverse order, so the sink stays valid until the client has gone.
  CapturedLog log_;
  std::shared_ptr<PluginClient> client_;
  std::shared_ptr<EventPlugin> plugin_;
  int pid_ = 0;
};

// Runs the calls in a fixed order on one connection, because the plugin keeps state: the "estado"
// reply further down reports what the earlier calls left behind.
TEST_P(PluginPeerTest, CarriesAllFiveOperationsAndTheirErrors) {
  auto odbc = plugin_->SetConfigODBC("/datos/empresa");
  ASSERT_TRUE(odbc) << odbc.error().message();
  EXPECT_EQ(*odbc, "");
  auto mysql = plugin_->SetConfigMySQL({"sync", "clave", "127.0.0.1", "3306", "empresa"});
  ASSERT_TRUE(mysql) << mysql.error().message();

  // Passes a procesamiento other than the default, so the echo shows that all three fields arrive
  // and in the right order.
  auto filtered = plugin_->FilterEvent(Args("ALTA", "<event/>", "remoto"));
  ASSERT_TRUE(filtered) << filtered.error().message();
  EXPECT_EQ(*filtered, "remoto|ALTA|<event/>");
  ASSERT_TRUE(plugin_->PostEventoMySql(Args("ALTA", "<event/>")));
  ASSERT_TRUE(plugin_->PostEventoODBC(Args("ALTA", "<event/>")));
  auto state = plugin_->FilterEvent(Args("estado", ""));
  ASSERT_TRUE(state);
  // Both configurations arrived field by field, and the two posts before this were counted once
  // each, giving "post=1,1". Another post placed above this line would change the expected text.
  EXPECT_EQ(*state, "odbc=/datos/empresa;mysql=sync,clave,127.0.0.1,3306,empresa;post=1,1");

  // An empty event and empty texts travel as Go's zero values.
  auto empty = plugin_->FilterEvent(Args("", ""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "local||");

  // Errors come back with the plugin's text, and the connection stays usable.
  auto rejected = plugin_->FilterEvent(Args("error", "x"));
  // The tipo "error" asks the plugin to refuse, and the event comes back inside the message: "x"
  // gives "rechazado: x". The different event "y" below shows that the second error is not a
  // leftover of the first.
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().message(), "rechazado: x");
  auto postRejected = plugin_->PostEventoODBC(Args("error", "y"));
  ASSERT_FALSE(postRejected);
  EXPECT_EQ(postRejected.error().message(), "rechazado: y");
  // For the configuration calls the trigger is the value itself: "error" as the last MySQL field,
  // or as the ODBC folder.
  auto configRejected = plugin_->SetConfigMySQL({"", "", "", "", "error"});
  ASSERT_FALSE(configRejected);
  EXPECT_EQ(configRejected.error().message(), "configuracion mysql rechazada");
  auto odbcRejected = plugin_->SetConfigODBC("error");
  ASSERT_FALSE(odbcRejected);
  EXPECT_EQ(odbcRejected.error().message(), "configuracion odbc rechazada");
  // An ordinary call after four refusals: an error reply must leave the stream in step for the
  // next request.
  auto after = plugin_->FilterEvent(Args("BAJA", "<event/>"));
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, "local|BAJA|<event/>");
  EXPECT_TRUE(client_->Ping());
}

TEST_P(PluginPeerTest, CarriesEventsLargerThanManyWindows) {
  std::string big;
  // The shift binds tighter than the comparison, so the text grows to at least 3 * 1048576 =
  // 3145728 bytes. Counting upwards ("0,1,2,...") makes stretches of it differ, so a lost or
  // swapped piece shows, which one repeated letter would hide.
  for (int i = 0; big.size() < 3u << 20; ++i) big += std::to_string(i) + ",";
  auto filtered = plugin_->FilterEvent(Args("ALTA", big));
  ASSERT_TRUE(filtered) << filtered.error().message();
  // The 11 extra bytes are the echoed prefix "local|ALTA|": 5 + 1 + 4 + 1.
  EXPECT_EQ(filtered->size(), big.size() + 11);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of 3 MB.
  EXPECT_TRUE(*filtered == "local|ALTA|" + big);
}

TEST_P(PluginPeerTest, MatchesOverlappingCallsFromManyThreads) {
  // A short call started after a long one comes back first.
  std::atomic<bool> longDone = false;
  // "dormir" holds the reply back for the given number of milliseconds and then returns that
  // number, so each reply can be matched to its call.
  std::thread slow([&] {
    auto reply = plugin_->FilterEvent(Args("dormir", "700"));
    EXPECT_TRUE(reply && *reply == "700");
    longDone = true;
  });
  // Gives the slow call time to be sent first. The quick one should then be back after roughly 55
  // ms, far inside the 700 ms of the other.
  std::this_thread::sleep_for(50ms);
  auto quick = plugin_->FilterEvent(Args("dormir", "5"));
  EXPECT_TRUE(quick && *quick == "5");
  // Has to be read before the join, after which the flag is set in any case. The checks up to the
  // join are EXPECT and not ASSERT: returning early would destroy a joinable thread, which
  // terminates the program.
  EXPECT_FALSE(longDone) << "the calls did not overlap";
  slow.join();

  std::vector<std::thread> callers;
  std::atomic<int> wrong = 0;
  // Eight threads make 25 calls each, 200 in all, on the one connection. Thread 2 sends only the
  // letter 'c', in sizes from 100 to 100 + 24 * 4099 = 98476 bytes, so a reply handed to another
  // thread differs in its letter, and one handed to another call of the same thread differs in its
  // length.
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        const std::string event(100 + static_cast<size_t>(i) * 4099, static_cast<char>('a' + t));
        auto reply = plugin_->FilterEvent(Args("ALTA", event));
        if (!reply || *reply != "local|ALTA|" + event) ++wrong;
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(wrong, 0);
}

// If the host left the pipes unread, the plugin would block in its own write once they were full,
// and the "ruido" call would not return.
TEST_P(PluginPeerTest, DrainsThePluginsOutputAndRelaysItsStandardError) {
  // Far more than a pipe buffer and a stream window on stdout and stderr.
  auto noisy = plugin_->FilterEvent(Args("ruido", "700000"));
  ASSERT_TRUE(noisy) << noisy.error().message();
  auto logged = plugin_->FilterEvent(Args("stderr", "aviso del plugin 123"));
  ASSERT_TRUE(logged);
  // Relayed lines carry the file name of the program without its folder, so the expected prefix
  // differs between the peers.
  const std::string prefix =
      "[DEBUG] plugin." + std::filesystem::path(GetParam().program).filename().string() + ": ";
  // Standard error travels apart from the reply, so the line may reach the log after the call has
  // returned; hence the bounded polling.
  const auto until = Clock::now() + 5s;
  while (!log_.Contains(prefix + "aviso del plugin 123") && Clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(log_.Contains(prefix + "aviso del plugin 123"));
}

TEST_P(PluginPeerTest, ControlQuitEndsThePlugin) {
  // The limit of 1500 ms lies below the two-second grace period, so passing means that the plugin
  // ended by itself and was not killed for being late.
  const auto began = Clock::now();
  client_->Kill();
  EXPECT_LT(Clock::now() - began, 1500ms) << "the plugin did not end on Control.Quit";
  EXPECT_TRUE(client_->Exited());
  EXPECT_TRUE(ProcessGone(pid_));
  EXPECT_TRUE(log_.Contains("plugin exited"));
  // The test still holds the dispensed plugin after Kill; calling it must give an error, not hang.
  auto afterwards = plugin_->FilterEvent(Args("ALTA", ""));
  ASSERT_FALSE(afterwards);
}

TEST_P(PluginPeerTest, APluginDyingInACallFailsThatCallOnly) {
  // "salir" makes the plugin exit in the middle of the call, so the host sees the connection close
  // where a reply was due.
  auto died = plugin_->FilterEvent(Args("salir", ""));
  ASSERT_FALSE(died);
  EXPECT_EQ(died.error().message(), "unexpected EOF");
  // The client does not start a new process: later calls on the same plugin fail as well.
  auto next = plugin_->FilterEvent(Args("ALTA", ""));
  ASSERT_FALSE(next);
  // A zombie still counts as present for ProcessGone, so this waits until the host has reaped the
  // child, without Kill having been called.
  const auto until = Clock::now() + 5s;
  while (!ProcessGone(pid_) && Clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(ProcessGone(pid_)) << "the dead plugin was left a zombie";
  const auto began = Clock::now();
  client_->Kill();
  // With the process already gone, Kill must return without waiting out the grace period.
  EXPECT_LT(Clock::now() - began, 500ms);
}

// The refusal is written by the plugin and carried back as it is, so the Go and C++ peers must
// word it identically.
TEST_P(PluginPeerTest, UnknownPluginNameIsRefusedByThePlugin) {
  auto other = client_->Dispense("otro");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "unknown plugin type: otro");
}

// Every test of the fixture runs once per peer. The last two are the same program, told by its
// argument to listen on a Unix socket or on TCP.
INSTANTIATE_TEST_SUITE_P(Peers, PluginPeerTest,
                         ::testing::Values(Peer{"Go", testing::kGoPlugin, "/datos"},
                                           Peer{"Cpp", testing::kCppPlugin, "/datos"},
                                           Peer{"CppTcp", testing::kCppPlugin, "tcp"}),
                         [](const auto& testCase) { return testCase.param.name; });

// Points TMPDIR, where plugins make their sockets, at a folder of the test while it lives.
struct TmpDir {
  // Changes the environment of the whole process, and a child copies it when it starts, so this
  // must exist before the client's Start. The old value is copied because setenv may invalidate
  // the pointer from getenv.
  explicit TmpDir(const std::string& folder) {
    if (const char* old = std::getenv("TMPDIR"); old != nullptr) saved = old;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TmpDir() { saved ? ::setenv("TMPDIR", saved->c_str(), 1) : ::unsetenv("TMPDIR"); }
  // Empty when TMPDIR was not set at all, which is restored with unsetenv; a variable set to empty
  // text is put back as such.
  std::optional<std::string> saved;
};

// The socket files of every plugin in `folder`.
std::vector<std::filesystem::path> SocketsIn(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> sockets;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // symlink_status does not follow links, so a link that points to a socket is not counted.
    if (entry.symlink_status().type() == std::filesystem::file_type::socket) {
      sockets.push_back(entry.path());
    }
  }
  return sockets;
}

// Starts `client`'s plugin, which will not end on its own when asked, and checks that Kill waits
// out the grace period (two seconds), then ends the process and leaves no socket in `sockets`.
void expectKilledAfterTheGracePeriod(PluginClient& client, const std::filesystem::path& sockets) {
  // A failed ASSERT leaves only this function; the calling test goes on with its next statement.
  ASSERT_TRUE(client.Start());
  ASSERT_TRUE(client.DispenseEventPlugin());
  const int pid = *client.ProcessId();
  const auto began = Clock::now();
  client.Kill();
  const auto took = Clock::now() - began;
  // The lower bound, just under two seconds, shows that the plugin was given its grace period; the
  // upper one shows that Kill did not wait much beyond it.
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 3500ms);
  EXPECT_TRUE(ProcessGone(pid));
  // The killed plugin had no chance to remove its socket, so an empty folder means that the host
  // cleaned up after it.
  EXPECT_TRUE(SocketsIn(sockets).empty());
}

TEST(PluginStop, APluginThatIgnoresQuitIsKilledAfterTheGracePeriodAndLeavesNoSocket) {
  // The plugins make their sockets in TMPDIR, which they inherit.
  qivo::testing::TempFolder sockets;
  // Declared after the folder, so TMPDIR is restored before the folder object is destroyed.
  const TmpDir tmpDir(sockets.path());
  for (const auto& program : {testing::kGoPlugin, testing::kCppPlugin}) {
    SCOPED_TRACE(program);
    // Declared before the client, which writes to it until it is destroyed at the end of each
    // round.
    CapturedLog log;
    auto client = PluginClient::Create(ConfigFor(program, {"ignorar-quit"}, log.Log()));
    expectKilledAfterTheGracePeriod(*client, sockets.path());
    EXPECT_TRUE(log.Contains("[WARN]  plugin: plugin failed to exit gracefully"));
  }
}

// Here the Quit request itself gets no answer, so Kill must also bound its wait for the reply,
// within the same time limits as above.
TEST(PluginStop, APluginThatNeverAnswersQuitIsKilledAfterTheGracePeriodAndLeavesNoSocket) {
  qivo::testing::TempFolder sockets;
  const TmpDir tmpDir(sockets.path());
  auto client = PluginClient::Create(ConfigFor(testing::kRoguePlugin, {"quit-colgado"}));
  expectKilledAfterTheGracePeriod(*client, sockets.path());
}

// --- handshake failures ------------------------------------------------------------------------

struct HandshakeCase {
  std::string name;
  std::string mode;
  std::string error;
};

class HandshakeFailureTest : public ::testing::TestWithParam<HandshakeCase> {};

TEST_P(HandshakeFailureTest, FailsWithItsTextAndKillsTheChild) {
  auto config = ConfigFor(testing::kRoguePlugin, {GetParam().mode});
  // Replaces the 20 seconds of ConfigFor so that the "silencio" case ends quickly. The other cases
  // have to fail within this time too, since their expected text is not the timeout's.
  config.StartTimeout = 400ms;
  auto client = PluginClient::Create(config);
  const auto began = Clock::now();
  auto started = client->Start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), GetParam().error);
  EXPECT_LT(Clock::now() - began, 3s);
  // The process id stays available after a failed Start, which is what lets the test check that
  // the child was reaped.
  ASSERT_TRUE(client->ProcessId());
  EXPECT_TRUE(ProcessGone(*client->ProcessId()));
  auto dispensed = client->DispenseEventPlugin();
  EXPECT_FALSE(dispensed);
}

// The fields of a handshake line are core version, app version, address type, address and
// protocol, separated by "|". Each of the "linea:" cases with five fields gets exactly one of them
// wrong, so the message can only come from that field's check.
INSTANTIATE_TEST_SUITE_P(
    Lines, HandshakeFailureTest,
    ::testing::Values(
        HandshakeCase{"NothingPrinted", "silencio", "timeout while waiting for plugin to start"},
        HandshakeCase{"ImmediateExit", "salir", "plugin exited before we could connect"},
        HandshakeCase{"CoreVersion2", "linea:2|1|unix|/tmp/x|netrpc",
                      "Incompatible core API version with plugin. Plugin version: 2, Core "
                      "version: 1\n\nTo fix this, the plugin usually only needs to be "
                      "recompiled.\nPlease report this to the plugin author."},
        HandshakeCase{"UnsupportedProtocol", "linea:1|1|unix|/tmp/x|grpc",
                      "Unsupported plugin protocol \"grpc\". Supported: [netrpc]"},
        HandshakeCase{"UnknownAddressType", "linea:1|1|udp|127.0.0.1:9|netrpc",
                      "Unknown address type: udp"},
        HandshakeCase{"AppVersion", "linea:1|3|unix|/tmp/x|netrpc",
                      "Incompatible API version with plugin. Plugin version: 3, Client "
                      "versions: [1]"},
        HandshakeCase{"NotAHandshake", "linea:hola",
                      "Unrecognized remote plugin message: hola\n\nThis usually means that the "
                      "plugin is either invalid or simply\nneeds to be recompiled to support the "
                      "latest protocol."}),
    [](const auto& testCase) { return testCase.param.name; });

// Create succeeds even for a path that does not exist; the failure appears in Start, with the text
// that Go gives for the same mistake.
TEST(PluginStart, AMissingExecutableIsAnError) {
  auto client = PluginClient::Create(ConfigFor("/no/existe/plugin", {}));
  auto started = client->Start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "fork/exec /no/existe/plugin: no such file or directory");
}

// --- misbehaving plugins -----------------------------------------------------------------------

struct RogueCase {
  std::string mode;
  bool failsAtDispense;  // the connection breaks before a Plugin call can be made
  std::string error;
};

class RoguePluginTest : public ::testing::TestWithParam<RogueCase> {};

TEST_P(RoguePluginTest, FailsThatPluginWithoutHangingOrLeaking) {
  // A sanitizer's runtime may start a thread of its own with the first thread: let it now.
  std::thread([] {}).join();
  // Counted before the client exists, to be compared with the count after its destruction.
  const std::size_t threadsBefore = testing::ThreadCount();
  int pid = 0;
  {
    auto config = ConfigFor(testing::kRoguePlugin, {GetParam().mode});
    config.StartTimeout = 10s;
    auto client = PluginClient::Create(config);
    ASSERT_TRUE(client->Start());
    pid = *client->ProcessId();
    auto dispensed = client->DispenseEventPlugin();
    // A placeholder: whichever branch runs replaces it, so the text is checked in one place.
    base::Error error("");
    if (GetParam().failsAtDispense) {
      ASSERT_FALSE(dispensed);
      error = dispensed.error();
    } else {
      ASSERT_TRUE(dispensed) << dispensed.error().message();
      auto call = (*dispensed)->FilterEvent(Args("ALTA", "<event/>"));
      ASSERT_FALSE(call);
      error = call.error();
      // Once the stream is corrupt or closed, a second call has to fail as well instead of waiting
      // for a reply.
      auto again = (*dispensed)->FilterEvent(Args("ALTA", "<event/>"));
      EXPECT_FALSE(again);
    }
    EXPECT_EQ(error.message(), GetParam().error);
    const auto began = Clock::now();
    client->Kill();
    EXPECT_LT(Clock::now() - began, 3s);
  }
  EXPECT_TRUE(ProcessGone(pid));
  // The block above has closed, so the client is destroyed and its threads must have ended: the
  // count has to match exactly, and one reader thread left behind would make it one higher.
  EXPECT_EQ(testing::ThreadCount(), threadsBefore);
}

// The first three modes break the connection while the plugin is being dispensed; the four "rpc-"
// modes let that succeed and spoil the reply to the first call.
INSTANTIATE_TEST_SUITE_P(Modes, RoguePluginTest,
                         ::testing::Values(RogueCase{"yamux-basura", true, "unexpected EOF"},
                                           RogueCase{"yamux-enorme", true, "unexpected EOF"},
                                           RogueCase{"ack-malo", true, "bad ack: 2 (expected 1)"},
                                           RogueCase{"rpc-basura", false,
                                                     "gob: encoded unsigned integer out of range"},
                                           RogueCase{"rpc-tipo-desconocido", false,
                                                     "gob: unknown type id or corrupted data"},
                                           RogueCase{"rpc-enorme", false, "gob: message too big"},
                                           RogueCase{"rpc-cierra", false, "unexpected EOF"}),
                         [](const auto& testCase) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "yamux-basura" becomes "yamux_basura".
                           std::string name = testCase.param.mode;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// A plugin's own child ends with the plugin: when the plugin quits when asked, and when it
// ignores the request and is killed.
TEST(PluginStop, WhatAPluginStartedEndsWithIt) {
  for (const char* mode : {"/datos", "ignorar-quit"}) {
    SCOPED_TRACE(mode);
    qivo::testing::TempFolder folder;
    const std::filesystem::path pidFile = folder.path() / "nieto.pid";
    // The plugin starts a child of its own, then becomes the test plugin (same process).
    const std::string script = "sleep 600 >/dev/null 2>&1 & echo $! > '" + pidFile.string() +
                               "'; exec '" + testing::kCppPlugin + "' '" + mode + "'";
    auto client = PluginClient::Create(ConfigFor("/bin/sh", {"-c", script}));
    ASSERT_TRUE(client->Start());
    ASSERT_TRUE(client->DispenseEventPlugin());
    // The shell writes this file before it becomes the plugin, so a finished handshake means that
    // the id is already there to read.
    const int grandchild = std::stoi(qivo::testing::ReadFile(pidFile));
    // Without this check, a child that had never run would pass the test below.
    ASSERT_FALSE(ProcessGone(grandchild));
    client->Kill();
    EXPECT_TRUE(qivo::testing::EndsSoon(grandchild)) << "the plugin's child outlived it";
  }
}

}  // namespace
}  // namespace qivo::plugin

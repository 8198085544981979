// The simulator's own promises, which the later end-to-end tests rely on: events shared within a
// company in order, the api-key check, outages, and the standalone program.
#include "trelvos_sim.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "location/trelvos.hpp"
#include "platform/http_client.hpp"
#include "support/read_event.hpp"
#include "support/temp_folder.hpp"

// Drives the simulator over real HTTP, both as an object inside the test process and as a separate
// program. Each test gets a freshly started simulator with the same four sites, then talks to it
// through location::TrelvosClient, as a site would, or through raw requests where the status, body
// or query string matters. Knobs on the simulator (next id, refused keys, faults, outage) change
// what later requests receive, so the order of statements within a test matters. The last test
// sends its requests to the child process, at the address read from its output.
extern char** environ;

namespace qivo::trelvossim {
namespace {

using ::testing::HasSubstr;

// Three sites share one company and a fourth stands alone, so a test can check both that events
// are shared and that they stay apart.
class TrelvosSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The path is relative; cwd_ is already constructed by the time SetUp runs.
    std::filesystem::create_directory("logs");
    // Api key, company, RFC, location number, name and description; the key check answers with the
    // last three. Location numbers repeat between companies: a1 and b1 are both 1.
    sim_.AddSite({"a1", "alfa", "ALF010101AA1", 1, "Alfa Uno", "primera"});
    sim_.AddSite({"a2", "alfa", "ALF010101AA1", 2, "Alfa Dos", ""});
    sim_.AddSite({"a3", "alfa", "ALF010101AA1", 3, "Alfa Tres", ""});
    sim_.AddSite({"b1", "beta", "BET010101BB1", 1, "Beta Uno", ""});
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a
    // simulator that did not start.
    ASSERT_TRUE(sim_.Start().has_value());
  }

  // An error status such as 401 still arrives as a value, so callers check has_value() first and
  // the status separately. The header is left out when no key is given.
  utils::Result<platform::HttpResponse> Post(const std::string& path, const std::string& body,
                                             const std::string& apiKey = "") {
    platform::HttpRequest request{"POST", sim_.Url() + path, {}, body};
    if (!apiKey.empty()) request.headers.push_back({"x-ApiKey", apiKey});
    return http_.Send(request);
  }

  // Declared before cwd_, whose initializer uses its path; destruction runs in reverse, so cwd_
  // goes first.
  testing::TempFolder folder_;
  testing::WorkingFolder cwd_{folder_.path()};
  TrelvosSim sim_;
  platform::HttpClient http_{std::chrono::seconds(5)};
};

TEST_F(TrelvosSimTest, EventsOfOneSiteReachTheOtherSitesOfItsCompanyInOrder) {
  location::TrelvosClient a1("a1", sim_.Url());
  location::TrelvosClient a2("a2", sim_.Url());
  location::TrelvosClient a3("a3", sim_.Url());
  location::TrelvosClient b1("b1", sim_.Url());
  const std::string event = R"(<event time="20190826213100" type="VENTA"></event>)";
  // Ids come from one counter for all companies: a1 gets 1, b1 gets 2, a2 gets 3 and a1 gets 4. A
  // site is never handed its own events, so a1 sees only 3.
  ASSERT_TRUE(a1.PostEvent(testing::ReadTestEvent(event)).has_value());
  ASSERT_TRUE(b1.PostEvent(testing::ReadTestEvent(event)).has_value());
  ASSERT_TRUE(a2.PostEvent(testing::ReadTestEvent(event)).has_value());
  ASSERT_TRUE(a1.PostEvent(testing::ReadTestEvent(event)).has_value());

  auto ids = [](location::TrelvosClient& site, std::int64_t lastId = 0) {
    std::vector<std::int64_t> seen;
    auto events = site.GetEvents(lastId);
    // EXPECT, since ASSERT cannot be used in a function that returns a value. It also tells a
    // failed call from a site with no events, as both give an empty list.
    EXPECT_TRUE(events.has_value());
    if (events) {
      for (const auto& one : events->Data) seen.push_back(one.Id);
    }
    return seen;
  };
  EXPECT_EQ(ids(a1), (std::vector<std::int64_t>{3}));
  EXPECT_EQ(ids(a2), (std::vector<std::int64_t>{1, 4}));
  EXPECT_EQ(ids(a3), (std::vector<std::int64_t>{1, 3, 4}));
  EXPECT_EQ(ids(b1), (std::vector<std::int64_t>{}));
  // The last id is exclusive: 3 itself is not returned again.
  EXPECT_EQ(ids(a3, 3), (std::vector<std::int64_t>{4}));

  // limit and lastid as the service honours them; ids jump where a test asks.
  sim_.SetNextId(10);
  // These take ids 10, 11 and 12; with lastid=4 and limit=2, a2 gets the two lowest.
  for (int i = 0; i < 3; ++i) sim_.AddEvent("a1", "<event/>");
  auto reply = http_.Send(
      {"GET", sim_.Url() + "/sync/api/v2/sync?limit=2&lastid=4", {{"x-ApiKey", "a2"}}, ""});
  ASSERT_TRUE(reply.has_value());
  auto limited = location::DecodeEventGET(reply->body);
  ASSERT_TRUE(limited.has_value());
  ASSERT_EQ(limited->Data.size(), 2u);
  EXPECT_EQ(limited->Data[0].Id, 10);
  EXPECT_EQ(limited->Data[1].Id, 11);
  EXPECT_EQ(limited->Sucursal, "Alfa Dos");
  auto bad = http_.Send(
      {"GET", sim_.Url() + "/sync/api/v2/sync?limit=x&lastid=4", {{"x-ApiKey", "a2"}}, ""});
  ASSERT_TRUE(bad.has_value());
  EXPECT_EQ(bad->status, 400);
}

TEST_F(TrelvosSimTest, ChecksApiKeysAgainstTheirCompanyRfc) {
  // The RFC is sent in lower case and still matches the registered upper-case one.
  auto good = Post("/sync/api/v2/sync/apikeyvalid",
                   location::EncodeApiKey({.RFC = "alf010101aa1", .ApiKey = "a1"}));
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(good->status, 200);
  auto answer = location::DecodeApiKeyResponse(good->body);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->IdUbicacion, 1);
  EXPECT_EQ(answer->Nombre, "Alfa Uno");
  EXPECT_EQ(answer->Desc, "primera");

  // This RFC is registered, but to the other company, so the pair is refused.
  auto wrongRfc = Post("/sync/api/v2/sync/apikeyvalid",
                       location::EncodeApiKey({.RFC = "BET010101BB1", .ApiKey = "a1"}));
  ASSERT_TRUE(wrongRfc.has_value());
  EXPECT_EQ(wrongRfc->status, 401);
  sim_.RefuseApiKey("a1");
  auto refused = Post("/sync/api/v2/sync/apikeyvalid",
                      location::EncodeApiKey({.RFC = "ALF010101AA1", .ApiKey = "a1"}));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 401);
  location::TrelvosClient a1("a1", sim_.Url());
  EXPECT_FALSE(a1.GetEvents(0).has_value());  // refused everywhere
  // The refusal has to be lifted as well before the request below can show the fault's canned
  // body, which comes with status 200.
  sim_.SetFault(Route::ApiKeyValid, AnswerBody("no es json"));
  sim_.RefuseApiKey("a1", false);
  auto notJson = Post("/sync/api/v2/sync/apikeyvalid",
                      location::EncodeApiKey({.RFC = "ALF010101AA1", .ApiKey = "a1"}));
  ASSERT_TRUE(notJson.has_value());
  EXPECT_EQ(notJson->status, 200);
  EXPECT_EQ(notJson->body, "no es json");
}

TEST_F(TrelvosSimTest, GoesDownAndComesBackOnTheSamePort) {
  location::TrelvosClient a1("a1", sim_.Url());
  const int port = sim_.port();
  sim_.GoDown(std::chrono::milliseconds(700));
  // One deadline bounds both waits, so a simulator that never stops or never returns fails the
  // test instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (sim_.Listening() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(sim_.Listening());
  // Has to run within the 700 ms outage, hence the short polling interval above.
  EXPECT_FALSE(a1.PostStatus(nlohmann::json::object()).has_value());
  while (!sim_.Listening() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(sim_.Listening());
  EXPECT_EQ(sim_.port(), port);
  // The client still holds the address it was built with, so this succeeds only if the port is
  // unchanged.
  EXPECT_TRUE(a1.PostStatus(nlohmann::json::object()).has_value());
}

// The program: started as a child process, it prints its port, serves, takes knobs over its
// admin routes and ends on SIGTERM.
TEST_F(TrelvosSimTest, TheProgramServesTheDataFolderAndTakesKnobs) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe's write end; the read end is closed in the child
  // because only the test reads.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string program = QIVO_BINARY_DIR "/tools/trelvos-sim/trelvos-sim";
  const std::string data = QIVO_SOURCE_DIR "/tools/trelvos-sim/data";
  // Port 0 lets the system pick a free port, which is why it must be read back from the output.
  std::vector<std::string> args = {program, "--port", "0", "--data", data};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change or go away before the spawn; the
  // list must end in a null pointer.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error number itself rather than -1. The child inherits the test's
  // environment.
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  // The first line names the port (bounded: the pipe ends when the child does).
  std::FILE* stream = ::fdopen(out[0], "r");
  ASSERT_NE(stream, nullptr);
  char line[256] = {};
  // End of file can arrive here only because the parent has closed its own copy of the write end.
  const bool gotLine = std::fgets(line, sizeof line, stream) != nullptr;
  // Ends and reaps the child, then closes the stream, so that the child never writes to a pipe
  // without a reader. Returns the raw wait status, to be read with the W macros.
  auto finish = [&] {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::fclose(stream);
    return status;
  };
  if (!gotLine) {
    finish();
    FAIL() << "the program printed nothing";
  }
  const std::string text(line);
  ASSERT_THAT(text, ::testing::StartsWith("listening on 127.0.0.1:"));
  const std::string url =
      "http://127.0.0.1:" + text.substr(text.rfind(':') + 1, text.find('\n') - text.rfind(':') - 1);

  location::TrelvosClient centro("demo-sucursal-centro", url);
  location::TrelvosClient norte("demo-sucursal-norte", url);
  auto base = centro.GetSchemaCustom();
  EXPECT_TRUE(base.has_value() && base->find("promociones") != std::string::npos);
  // times is 1, so only the first post below meets the fault and the second goes through.
  auto fault = http_.Send(
      {"POST", url + "/sim/faults", {}, R"({"route":"events.post","status":200,"times":1})"});
  ASSERT_TRUE(fault.has_value());
  EXPECT_EQ(fault->status, 200);
  const std::string event = R"(<event time="20190826213100"></event>)";
  EXPECT_FALSE(centro.PostEvent(testing::ReadTestEvent(event)).has_value());  // 200 instead of 201
  EXPECT_TRUE(centro.PostEvent(testing::ReadTestEvent(event)).has_value());
  auto events = norte.GetEvents(0);
  ASSERT_TRUE(events.has_value());
  // Exactly one event: the post answered by the fault was not stored.
  ASSERT_EQ(events->Data.size(), 1u);
  EXPECT_EQ(events->Data[0].Info1, event);
  auto stored = http_.Send({"GET", url + "/sim/events", {}, ""});
  ASSERT_TRUE(stored.has_value());
  EXPECT_THAT(stored->body, HasSubstr(R"("origin":"demo-sucursal-centro")"));

  const int status = finish();
  // Death by the signal itself would fail WIFEXITED; the program has to catch SIGTERM and exit
  // with 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace qivo::trelvossim

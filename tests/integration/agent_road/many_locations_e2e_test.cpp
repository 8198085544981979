// One agent serving many locations on one MariaDB server that keeps its defaults: the agent's
// connections stay within its budget, so a support person's client still gets in; and a server
// without room for one more connection is a passing state, answered 503, reported by the health
// check and never an event that holds its stream.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "private_mariadb.hpp"
#include "sql/pool.hpp"
#include "support/agent_config.hpp"
#include "support/agent_harness.hpp"
#include "support/child_process.hpp"

namespace qivo::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// A pool of the test's own on `server` (no budget: the test may take what it likes), with at most
// `maxOpen` connections.
std::shared_ptr<sql::Pool> TestPool(const MariaDbServer& server, int maxOpen) {
  auto pool = sql::Pool::Open("mysql", server.user + ":" + server.password + "@tcp(" + server.host +
                                           ":" + server.port + ")/");
  EXPECT_TRUE(pool);
  (*pool)->SetMaxOpenConns(maxOpen);
  (*pool)->SetMaxIdleConns(maxOpen);
  return *pool;
}

std::string Scalar(sql::Pool& pool, const std::string& query) {
  auto row = pool.QueryRow(query);
  if (!row) return "error: " + row.error().message();
  auto text = sql::AsString(row->front());
  return text ? *text : "NULL";
}

// The connections of the server's clients other than the one `pool` asks with.
int OtherConnections(sql::Pool& pool) {
  return std::atoi(
      Scalar(pool,
             "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID <> CONNECTION_ID() "
             "AND COMMAND <> 'Daemon'")
          .c_str());
}

// A support person's client: the `mariadb` program with an account that has no privilege (so no
// room kept for administrators), asking one question. True when it got in and had its answer.
bool SupportClientConnects(const MariaDbServer& server, const fs::path& folder) {
  const fs::path output = folder / "support-client.txt";
  const std::string command = "mariadb --no-defaults --protocol=TCP -h " + server.host + " -P " +
                              server.port + " -u soporte -psoporte -e 'SELECT 1' > " +
                              output.string() + " 2>&1";
  const bool connected = std::system(command.c_str()) == 0;
  if (!connected) ADD_FAILURE() << ReadFile(output);
  return connected;
}

void CreateSupportAccount(sql::Pool& admin) {
  for (const char* statement : {"CREATE USER IF NOT EXISTS 'soporte'@'%' IDENTIFIED BY 'soporte'",
                                "CREATE USER IF NOT EXISTS 'soporte'@'localhost' "
                                "IDENTIFIED BY 'soporte'"}) {
    auto done = admin.Exec(statement);
    ASSERT_TRUE(done) << done.error().message();
  }
}

TEST(ManyLocations, ThirtyLocationsOnADefaultServerLeaveRoomForASupportPersonsClient) {
  constexpr int kLocations = 30;
  constexpr int kPostsPerLocation = 12;
  PrivateMariaDb mariadb(151);  // MariaDB's default
  AgentHarness agent(mariadb.server());
  auto admin = TestPool(mariadb.server(), 1);
  CreateSupportAccount(*admin);

  json cias = json::array();
  std::vector<std::string> keys;
  for (int i = 0; i < kLocations; ++i) {
    const std::string key = "muchas-" + std::to_string(i);
    const fs::path dbf = agent.folder() / ("dbf" + std::to_string(i));
    PlaceMonthTables(dbf);
    agent.sim().AddSite({key, "muchas", "MUC010101AAA", i + 1, "Sucursal " + key, ""});
    cias.push_back(CiaEntry(UniqueDatabaseName("many"), dbf, agent.sim().Url(), key));
    keys.push_back(key);
  }
  agent.Configure(cias);
  agent.Start();
  ASSERT_TRUE(agent.WaitForApi()) << agent.Console();
  std::printf("connections of the agent with %d locations started: %d\n", kLocations,
              OtherConnections(*admin));

  // A burst on every location at once: each posts its events as fast as it is answered.
  std::mutex repliesMutex;
  std::map<int, int> replies;  // guarded by repliesMutex: answers by status (0: none)
  std::atomic<int> peak{0};
  std::vector<std::thread> posters;
  for (const std::string& key : keys) {
    posters.emplace_back([&, key] {
      for (int n = 0; n < kPostsPerLocation; ++n) {
        auto reply = agent.PostEvent(key, ArticleEvent(key + "-" + std::to_string(n)));
        const std::lock_guard lock(repliesMutex);
        ++replies[reply ? reply->status : 0];
      }
    });
  }
  // Meanwhile the server's connections are counted, and the support person gets in.
  std::thread counter([&] {
    for (int i = 0; i < 20; ++i) {
      peak = std::max(peak.load(), OtherConnections(*admin));
      std::this_thread::sleep_for(50ms);
    }
  });
  EXPECT_TRUE(SupportClientConnects(mariadb.server(), agent.folder()));
  for (auto& poster : posters) poster.join();
  counter.join();

  std::string answers;
  for (const auto& [status, count] : replies) {
    answers += " " + std::to_string(status) + "x" + std::to_string(count);
  }
  std::printf("answers to %d posts:%s\n", kLocations * kPostsPerLocation, answers.c_str());
  for (const auto& [status, count] : replies) {
    EXPECT_TRUE(status == 201 || status == 503) << status << " answered " << count << " times";
  }
  EXPECT_GT(replies[201], 0);

  // After the burst, with the passes it started done.
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(SupportClientConnects(mariadb.server(), agent.folder()));
  const int held = OtherConnections(*admin);
  std::printf("connections the agent holds after the burst: %d (peak while it ran: %d)\n", held,
              peak.load());
  EXPECT_LE(held, 60);  // the agent's budget unless set otherwise
  // The server still lists a connection the agent has closed until the server's thread for it has
  // ended, so while pools turn over the server's count may pass the agent's own by a few.
  EXPECT_LE(peak.load(), 60 + 5);
  EXPECT_THAT(agent.Logs(".error.log"), ::testing::Not(::testing::HasSubstr("1040")));
}

TEST(ManyLocations, AServerWithoutRoomIsAnsweredWith503AndReportedButHoldsNoEvent) {
  PrivateMariaDb mariadb(8);
  AgentHarness agent(mariadb.server());
  const std::string name = UniqueDatabaseName("full");
  PlaceMonthTables(agent.folder() / "dbf");
  agent.Configure(
      json::array({CiaEntry(name, agent.folder() / "dbf", agent.sim().Url(), "lleno")}));
  agent.sim().AddSite({"lleno", "lleno", "LLE010101AAA", 1, "Sucursal llena", ""});
  // No idle connection kept: every statement of the agent opens one, so a full server refuses it.
  agent.Start({{"QIVOSYNC_MYSQL_IDLE_CONNECTIONS", "0"}});
  ASSERT_TRUE(agent.WaitForApi()) << agent.Console();
  ASSERT_EQ(agent.PostEvent("lleno", ArticleEvent("ANTES"))->status, 201);

  // Another client takes every connection the server has (with the one kept for SUPER); one of
  // them queues an event behind the agent's back.
  auto hog = TestPool(mariadb.server(), 100);
  ASSERT_TRUE(WaitUntil([&] { return OtherConnections(*hog) == 0; }, 10s));
  std::vector<sql::Tx> taken;
  // Twice, so that a connection the agent had at the first refusal (and closed since) is taken.
  for (int round = 0; round < 2; ++round) {
    for (;;) {
      auto tx = hog->Begin();
      if (!tx) {
        ASSERT_TRUE(sql::IsConnectionLimit(tx.error())) << tx.error().message();
        break;
      }
      taken.push_back(std::move(*tx));
    }
    std::this_thread::sleep_for(300ms);
  }
  ASSERT_GE(taken.size(), 2u);
  taken.pop_back();  // its connection goes back to the hog's pool, idle
  const std::string xml = ArticleEvent("DURANTE");
  ASSERT_TRUE(
      hog->Exec("INSERT INTO `" + name + "`.`eventosv2` (`xml`) VALUES (?)", {sql::Value(xml)}));
  auto reply = agent.PostEvent("lleno", ArticleEvent("RECHAZADO"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 503) << reply->body;
  EXPECT_THAT(reply->body, ::testing::HasSubstr("1040"));
  auto health = agent.Call("GET", "/dovrel/v1/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 503);
  EXPECT_THAT(health->body, ::testing::HasSubstr(R"("reason":"mysql_connections")"))
      << health->body;
  // A pass of the ten-second tick meets the full server too.
  std::this_thread::sleep_for(11s);

  (void)hog->Close();
  taken.clear();
  // The next passes apply the event queued meanwhile; nothing was held.
  ASSERT_TRUE(WaitUntil(
      [&] {
        return agent.ScalarIn(name, "SELECT COUNT(*) FROM `eventosv2` WHERE `processed` = '0'") ==
               "0";
      },
      30s))
      << agent.Console();
  EXPECT_EQ(agent.ScalarIn(name, "SELECT COUNT(*) FROM `arts` WHERE `numart` = 'DURANTE'"), "1");
  EXPECT_EQ(agent.StatusFileOf(name)["sent"]["failure"]["id"], 0) << agent.StatusFileOf(name);
  EXPECT_EQ(agent.PostEvent("lleno", ArticleEvent("DESPUES"))->status, 201);
  EXPECT_THAT(agent.Logs(".error.log"), ::testing::HasSubstr("Too many connections"));
}

}  // namespace
}  // namespace qivo::testing

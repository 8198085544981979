// Faults around a running agent, with a MariaDB server of this test alone: the server restarts,
// the central service goes away for a minute.
#include <gtest/gtest.h>

#include "private_mariadb.hpp"
#include "sql/mysql/db_mysql.hpp"
#include "sql/mysql/driver.hpp"

namespace qivo::testing {
namespace {

using namespace std::chrono_literals;

class AgentFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(mysql::Register());
    database_ = new PrivateMariaDb();
  }
  static void TearDownTestSuite() {
    delete database_;
    database_ = nullptr;
  }
  static PrivateMariaDb* database_;
};
PrivateMariaDb* AgentFaults::database_ = nullptr;

TEST_F(AgentFaults, TheMysqlServerRestartsUnderARunningAgent) {
  AgentRoad road(database_->server());
  road.Start();
  // A backlog builds up behind a lock, then the server dies while the agent works it off.
  auto locker = mysql::OpenMYSQL(database_->server().user, database_->server().password,
                                 database_->server().host, database_->server().port, road.name());
  ASSERT_TRUE(locker);
  (*locker)->SetMaxOpenConns(1);  // one session holds the lock and releases it
  ASSERT_TRUE((*locker)->Exec("LOCK TABLES arts WRITE"));
  std::vector<std::string> accepted;
  for (int i = 0; i < 300; ++i) {
    accepted.push_back(ArticleEvent("R" + std::to_string(i)));
    ASSERT_GT(road.PostAccepted(accepted.back()), 0);
  }
  ASSERT_TRUE((*locker)->Exec("UNLOCK TABLES"));
  ASSERT_TRUE(WaitUntil(
      [&] {
        return std::stoi(road.Scalar("SELECT COUNT(*) FROM eventosv2 WHERE processed = 1")) >= 30;
      },
      20s));
  // Gone in the middle of the work: the intake answers 503 while it is down...
  database_->Kill();
  (void)(*locker)->Close();
  auto down = road.Post(ArticleEvent("LOST"));
  ASSERT_TRUE(down);
  EXPECT_EQ(down->status, 503);
  EXPECT_EQ(nlohmann::json::parse(down->body)["msg"], "Error al insertar evento");

  // ...and takes events again once it is back, without a restart of the agent.
  database_->Start();
  for (int i = 0; i < 20; ++i) {
    accepted.push_back(ArticleEvent("S" + std::to_string(i)));
    ASSERT_GT(road.PostAccepted(accepted.back()), 0) << road.Console();
  }
  ASSERT_TRUE(WaitUntil(
      [&] {
        return road.Scalar("SELECT COUNT(*) FROM eventosv2 WHERE processed = 0 OR sent = 0") == "0";
      },
      40s))
      << road.Console();
  EXPECT_EQ(road.Scalar("SELECT COUNT(*) FROM eventosv2"), std::to_string(accepted.size()));
  EXPECT_EQ(road.Scalar("SELECT COUNT(*) FROM arts WHERE numart = 'LOST'"), "0");
  EXPECT_EQ(road.Scalar("SELECT COUNT(*) FROM arts"), std::to_string(accepted.size()));
  std::vector<std::string> firstSeen;
  for (const auto& e : road.sim().Events()) {
    if (std::find(firstSeen.begin(), firstSeen.end(), e.info) == firstSeen.end())
      firstSeen.push_back(e.info);
  }
  EXPECT_EQ(firstSeen, accepted);
}

// A call to the agent that must be answered within `limit`; no answer by then is an error result.
httplib::Result CallWithin(const AgentHarness& agent, std::chrono::seconds limit,
                           const std::string& method, const std::string& path,
                           const std::string& body = "") {
  httplib::Client client("127.0.0.1", agent.port());
  client.set_connection_timeout(limit);
  client.set_read_timeout(limit);
  client.set_write_timeout(limit);
  const httplib::Headers headers = {{"X_ApiKey", kAgentApiKey}};
  if (method == "POST") return client.Post(path, headers, body, "application/xml");
  return client.Get(path);
}

// MariaDB hangs (SIGSTOP) with the agent's connections open: the health check still answers at
// once with the MySQL reason, the metrics answer, a post is refused with 503 within the insert's
// limit and not stored later; once the server goes on, posts are taken again without a restart
// of the agent.
TEST_F(AgentFaults, TheMysqlServerHangsUnderARunningAgent) {
  AgentRoad road(database_->server());
  road.Start({{"QIVOSYNC_MYSQL_INSERT_TIMEOUT", "3"}, {"QIVOSYNC_MYSQL_CONNECT_TIMEOUT", "2"}});
  for (int i = 0; i < 3; ++i)
    ASSERT_GT(road.PostAccepted(ArticleEvent("H" + std::to_string(i))), 0);
  ASSERT_TRUE(WaitUntil(
      [&] { return road.Scalar("SELECT COUNT(*) FROM eventosv2 WHERE processed = 0") == "0"; },
      20s));
  auto healthy = CallWithin(road, 2s, "GET", "/dovrel/v1/health");
  ASSERT_TRUE(healthy);
  ASSERT_EQ(healthy->status, 200) << healthy->body;

  // Goes on again also when a check below fails, or the agent could not stop.
  std::unique_ptr<PrivateMariaDb, void (*)(PrivateMariaDb*)> paused(
      (database_->Pause(), database_), [](PrivateMariaDb* server) { server->Resume(); });
  // Every health check answers within 2 s; once one has seen the server hang (the first, unless
  // a query was already on its way), every later one names MySQL.
  std::string lastBody;
  const auto namesMysql = [&] {
    auto health = CallWithin(road, 2s, "GET", "/dovrel/v1/health");
    if (!health) {
      ADD_FAILURE() << "no health answer within 2 s while MySQL hangs";
      return false;
    }
    lastBody = health->body;
    const auto reasons = nlohmann::json::parse(health->body)["reasons"];
    return health->status == 503 && !reasons.empty() && reasons[0]["reason"] == "mysql" &&
           reasons[0]["location"] == road.name();
  };
  ASSERT_TRUE(WaitUntil(namesMysql, 10s)) << lastBody;
  EXPECT_TRUE(namesMysql()) << lastBody;
  auto metrics = CallWithin(road, 3s, "GET", "/dovrel/v1/metrics");
  ASSERT_TRUE(metrics) << "no metrics answer while MySQL hangs";
  EXPECT_EQ(metrics->status, 200);
  for (int i = 0; i < 2; ++i) {
    auto refused = CallWithin(road, 10s, "POST", "/dovrel/v1/events", ArticleEvent("HUNG"));
    ASSERT_TRUE(refused) << "a post got no answer while MySQL hangs";
    EXPECT_EQ(refused->status, 503) << refused->body;
  }
  paused.reset();

  ASSERT_TRUE(WaitUntil(
      [&] {
        auto posted = road.Post(ArticleEvent("AFTER"));
        return posted && posted->status == 201;
      },
      30s))
      << road.Console();
  ASSERT_TRUE(WaitUntil(
      [&] {
        auto health = CallWithin(road, 2s, "GET", "/dovrel/v1/health");
        return health && health->status == 200;
      },
      30s));
  // A post answered 503 is not stored once the server goes on: the desktop posts it again.
  EXPECT_EQ(road.Scalar("SELECT COUNT(*) FROM eventosv2 WHERE xml LIKE '%HUNG%'"), "0");
}

TEST_F(AgentFaults, EventsWaitForTheCentralServiceAndThenGoOutInOrder) {
  AgentRoad road(database_->server());
  road.Start();
  road.sim().GoDown(60s);
  ASSERT_TRUE(WaitUntil([&] { return !road.sim().Listening(); }, 5s));
  std::vector<std::string> accepted;
  for (int i = 0; i < 20; ++i) {
    accepted.push_back(ArticleEvent("D" + std::to_string(i)));
    ASSERT_GT(road.PostAccepted(accepted.back()), 0);
  }
  ASSERT_TRUE(WaitUntil(
      [&] { return road.Scalar("SELECT COUNT(*) FROM eventosv2 WHERE processed = 1") == "20"; },
      20s));
  EXPECT_EQ(road.Scalar("SELECT COUNT(*) FROM eventosv2 WHERE sent = 1"), "0");
  // Back after the minute: the next tick sends the waiting events, oldest first.
  ASSERT_TRUE(WaitUntil(
      [&] { return road.Scalar("SELECT COUNT(*) FROM eventosv2 WHERE sent = 1") == "20"; }, 80s))
      << road.Console();
  std::vector<std::string> sent;
  for (const auto& e : road.sim().Events()) sent.push_back(e.info);
  EXPECT_EQ(sent, accepted);
  EXPECT_GE(Occurrences(road.Logs(".error.log"), "MODULO: qivo::server.SyncSend"), 2u);
}

}  // namespace
}  // namespace qivo::testing

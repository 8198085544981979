// The road of local events through the agent executable: intake, MySQL, logs, status file, the
// simulator of the central service, and the next start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include "agent_fixture.hpp"
#include "sql/mysql/db_mysql.hpp"
#include "support/temp_folder.hpp"
#include "support/time_zone.hpp"

namespace qivo::testing {
namespace {

using namespace std::chrono_literals;

trelvossim::Fault answering(int status) {
  trelvossim::Fault fault;
  fault.status = status;
  return fault;
}

TEST(AgentRoadE2E, ALocalEventGoesAllTheWayAndIsPurgedByTheNextStart) {
  // The agent inherits a zone west of UTC: the processed log must still give the event's own UTC
  // time, while the processing time shows the local offset.
  const TimeZone zone("America/Mexico_City");
  AgentRoad road(TestMariaDb());
  road.Start();
  const std::string event = ArticleEvent("A100", "Martillo &amp; clavos");
  const std::int64_t id = road.PostAccepted(event);
  ASSERT_GT(id, 0);

  const std::string row =
      "SELECT CONCAT(processed, sent) FROM eventosv2 WHERE id = " + std::to_string(id);
  // The intake's sending pass may find the event not yet processed; the next tick sends it.
  ASSERT_TRUE(WaitUntil([&] { return road.Scalar(row) == "11"; }, 20s)) << road.Console();
  EXPECT_EQ(
      road.Scalar(
          "SELECT CONCAT_WS('|', desart, IFNULL(fecalta, 'null')) FROM arts WHERE numart = 'A100'"),
      "Martillo & clavos|null");
  EXPECT_NE(road.Logs(".event.local.processed.log")
                .find("LOCATION: " + road.name() + " | ID: " + std::to_string(id) +
                      " | TIPOEVENTO: ALTART | REFERENCIA: V-A100 | GENERADO: 2024-02-29T00:05:00Z "
                      "| PROCESADO: "),
            std::string::npos)
      << road.Logs(".event.local.processed.log");
  EXPECT_THAT(road.Logs(".event.local.processed.log"),
              ::testing::ContainsRegex("PROCESADO: [0-9-]+T[0-9:]+-0[56]:00 \\|"));
  const auto status =
      nlohmann::json::parse(ReadFile(road.bin() / "status" / (road.name() + ".json")));
  EXPECT_EQ(status["sent"]["success"]["id"], id);
  EXPECT_EQ(status["sent"]["failure"]["id"], 0);

  const auto events = road.sim().Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].origin, kAgentApiKey);
  EXPECT_EQ(events[0].posted, (nlohmann::json{{"id", 0},
                                              {"tipo", "ALTART"},
                                              {"numuser", "15"},
                                              {"numalm", "3"},
                                              {"pc", "CAJA2"},
                                              {"info", event},
                                              {"pkinfo", "A100"},
                                              {"fecha", "2024-02-29"},
                                              {"hora", "12:05AM"}}));
  EXPECT_NE(road.Console().find("] Procesando Evento Local: " + std::to_string(id) + "\n"),
            std::string::npos);
  EXPECT_NE(road.Console().find("] Enviando Evento Local: " + std::to_string(id) + "\n"),
            std::string::npos);

  road.Kill();
  road.Start();
  EXPECT_EQ(road.Scalar("SELECT COUNT(*) FROM eventosv2"), "0");
  EXPECT_EQ(road.Scalar("SELECT COUNT(*) FROM arts"), "1");
}

// Posts a harmless event every few hundred milliseconds until `condition` holds: every intake
// starts both passes at once, so the test need not wait for the ten-second ticks.
bool nudgeUntil(AgentRoad& road, const std::function<bool()>& condition,
                std::chrono::seconds limit) {
  static int nudges = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    (void)road.PostAccepted(ArticleEvent("N" + std::to_string(++nudges)));
    (void)WaitUntil(condition, 300ms);
  }
  return true;
}

TEST(AgentRoadE2E, AFailingEventHoldsTheRoadUntilItIsFixed) {
  AgentRoad road(TestMariaDb());
  road.Start();
  road.Exec("DROP TABLE lineas");
  const std::string failing =
      "<event dev=\"PC\" usr=\"1\" time=\"20240101120000\" loc=\"1\" ref=\"L\" type=\"ALTLIN\" "
      "src=\"L1\" "
      "version=\"1\"><action cmd=\"write\" tbl=\"lineas\"><dbf fld=\"NUMLIN\" "
      "val=\"L1\"></dbf><keys "
      "numlin=\"L1\"></keys><flds deslin=\"Herramienta\"></flds></action></event>";
  const std::int64_t bad = road.PostAccepted(failing);
  // Every pass meets the failing event again; it is logged each time.
  const std::string message = "MYSQL: Error 1146 (42S02): Table '" + road.name() +
                              ".lineas' doesn't exist eventID: " + std::to_string(bad);
  ASSERT_TRUE(nudgeUntil(
      road, [&] { return Occurrences(road.Logs(".error.log"), "ERROR: " + message + "\n") >= 3; },
      20s))
      << road.Console();
  EXPECT_EQ(road.Scalar("SELECT COUNT(*) FROM eventosv2 WHERE processed = 1 OR sent = 1"), "0");
  EXPECT_TRUE(road.sim().Events().empty());
  const auto statuses = road.sim().Statuses(kAgentApiKey);
  ASSERT_EQ(statuses.size(), 1u);  // posted once, when the failure was first recorded
  EXPECT_EQ(statuses[0]["sent"]["failure"]["id"], bad);
  EXPECT_EQ(statuses[0]["sent"]["failure"]["description"], message);

  // Fixed: the next pass applies it and everything behind it, clears the failure, and sends.
  road.Exec(
      "CREATE TABLE lineas (numlin CHAR(4) NOT NULL PRIMARY KEY, deslin VARCHAR(40) NOT NULL "
      "DEFAULT '')");
  const std::string queued = road.Scalar("SELECT COUNT(*) FROM eventosv2");
  ASSERT_TRUE(nudgeUntil(
      road, [&] { return road.sim().Events().size() >= std::stoul(queued); }, 20s))
      << road.Console();
  EXPECT_EQ(road.Scalar("SELECT deslin FROM lineas"), "Herramienta");
  EXPECT_EQ(road.sim().Events()[0].info, failing);
  EXPECT_EQ(road.sim().Statuses(kAgentApiKey).back()["sent"]["failure"]["id"], 0);
  EXPECT_EQ(nlohmann::json::parse(
                ReadFile(road.bin() / "status" / (road.name() + ".json")))["sent"]["failure"]["id"],
            0);

  // An answer of 200 instead of 201 holds the sending; it goes out once the service accepts.
  road.sim().SetFault(trelvossim::Route::PostEvent, answering(200));
  const std::int64_t held = road.PostAccepted(ArticleEvent("C1"));
  const std::string heldRow =
      "SELECT CONCAT(processed, sent) FROM eventosv2 WHERE id = " + std::to_string(held);
  // Logged by the client and again by the pass, on every pass.
  ASSERT_TRUE(nudgeUntil(
      road,
      [&] {
        return Occurrences(road.Logs(".error.log"),
                           "No es posible enviar evento hacia TRELVOS: 200") >= 4;
      },
      20s));
  EXPECT_EQ(road.Scalar(heldRow), "10");
  EXPECT_EQ(
      road.Scalar("SELECT COUNT(*) FROM eventosv2 WHERE sent = 1 AND id > " + std::to_string(held)),
      "0");
  road.sim().ClearFaults();
  ASSERT_TRUE(nudgeUntil(
      road, [&] { return road.Scalar(heldRow) == "11"; }, 20s));
}

TEST(AgentRoadE2E, EightClientsPostingAtOnceLoseNothing) {
  AgentRoad road(TestMariaDb());
  road.Start();
  constexpr int kClients = 8;
  constexpr int kEach = 1000;
  std::vector<std::vector<std::int64_t>> ids(kClients);
  std::atomic<int> refused{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", road.port());
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
      client.set_read_timeout(30s);
      for (int i = 0; i < kEach; ++i) {
        auto reply = client.Post("/dovrel/v1/events", {{"X_ApiKey", kAgentApiKey}},
                                 ArticleEvent("C" + std::to_string(c) + "-" + std::to_string(i)),
                                 "application/xml");
        if (!reply || reply->status != 201) {
          ++refused;
          continue;
        }
        ids[c].push_back(nlohmann::json::parse(reply->body)["id"].get<std::int64_t>());
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(refused.load(), 0);
  std::set<std::int64_t> distinct;
  for (const auto& list : ids) {
    distinct.insert(list.begin(), list.end());
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));  // one client's events keep its order
  }
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kClients * kEach));
  EXPECT_EQ(road.Scalar("SELECT COUNT(*) FROM eventosv2"), std::to_string(kClients * kEach));
  ASSERT_TRUE(WaitUntil(
      [&] {
        return road.Scalar("SELECT COUNT(*) FROM eventosv2 WHERE processed = 1 AND sent = 1") ==
               std::to_string(kClients * kEach);
      },
      90s))
      << road.Scalar("SELECT COUNT(*) FROM eventosv2 WHERE processed = 1") << " processed\n"
      << road.Console();
  EXPECT_EQ(road.Scalar("SELECT COUNT(*) FROM arts"), std::to_string(kClients * kEach));
  EXPECT_EQ(road.sim().Events().size(), static_cast<std::size_t>(kClients * kEach));
}

TEST(AgentRoadE2E, AKilledAgentFinishesItsBacklogAfterTheNextStart) {
  const MariaDbServer server = TestMariaDb();
  AgentRoad road(server);
  road.Start();
  constexpr int kEvents = 1000;
  // The backlog builds up while the table the events write is locked by another session.
  auto locker =
      mysql::OpenMYSQL(server.user, server.password, server.host, server.port, road.name());
  ASSERT_TRUE(locker);
  (*locker)->SetMaxOpenConns(1);  // one session holds the lock and releases it
  ASSERT_TRUE((*locker)->Exec("LOCK TABLES arts WRITE"));
  std::vector<std::string> posted;
  httplib::Client client("127.0.0.1", road.port());
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  for (int i = 0; i < kEvents; ++i) {
    posted.push_back(ArticleEvent("K" + std::to_string(i), "d" + std::to_string(i)));
    auto reply = client.Post("/dovrel/v1/events", {{"X_ApiKey", kAgentApiKey}}, posted.back(),
                             "application/xml");
    ASSERT_TRUE(reply && reply->status == 201);
  }
  EXPECT_EQ(road.Scalar("SELECT COUNT(*) FROM eventosv2 WHERE processed = 1"), "0");
  ASSERT_TRUE((*locker)->Exec("UNLOCK TABLES"));
  // Killed in the middle of the work.
  ASSERT_TRUE(WaitUntil(
      [&] {
        return std::stoi(road.Scalar("SELECT COUNT(*) FROM eventosv2 WHERE processed = 1")) >= 100;
      },
      30s));
  road.Kill();
  const int processedAtKill =
      std::stoi(road.Scalar("SELECT COUNT(*) FROM eventosv2 WHERE processed = 1"));
  EXPECT_LT(processedAtKill, kEvents) << "the backlog was finished before the kill";

  road.Start();
  ASSERT_TRUE(WaitUntil(
      [&] {
        return road.Scalar("SELECT COUNT(*) FROM eventosv2 WHERE processed = 0 OR sent = 0") == "0";
      },
      60s))
      << road.Console();
  // Every event applied once per row and sent; a duplicate only for an event the kill caught
  // between its acceptance by the service and its mark.
  EXPECT_EQ(road.Scalar("SELECT COUNT(*) FROM arts WHERE numart LIKE 'K%'"),
            std::to_string(kEvents));
  const auto sent = road.sim().Events();
  std::vector<std::string> firstSeen;
  std::set<std::string> seen;
  for (const auto& e : sent) {
    if (seen.insert(e.info).second) firstSeen.push_back(e.info);
  }
  EXPECT_EQ(firstSeen, posted);  // all of them, in queue order
  EXPECT_LE(sent.size(), posted.size() + 1);
  const std::size_t logged =
      Occurrences(road.Logs(".event.local.processed.log"), "REFERENCIA: V-K");
  // The processed mark commits with the event's effect and the log line follows it: the kill may
  // catch one event between the two, which is then applied and marked once but not logged.
  EXPECT_GE(logged, static_cast<std::size_t>(kEvents) - 1);
  EXPECT_LE(logged, static_cast<std::size_t>(kEvents) + 1);
}

}  // namespace
}  // namespace qivo::testing

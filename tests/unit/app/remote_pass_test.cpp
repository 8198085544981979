// The remote processing pass against stand-ins of its ports: every row of its failure table, the
// read position, and the record of what was applied kept with the MySQL applier (the event, its
// document's digest, its DBF progress), also across a restart, a status file taken back and a
// replaced document.
#include "app/remote_pass.hpp"

#include <gmock/gmock.h>

#include "pass_fixture.hpp"

namespace qivo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class RemotePassTest : public PassFixture {
 protected:
  void Run() { app::RemotePass(central_, mysql_, dbf_, position_, context()).Run(); }
  [[nodiscard]] nlohmann::json Received() const { return StatusFile()["received"]; }
  // Events 10, 11 and 12 of another site, each with three actions.
  void ServeThree() {
    for (int id = 10; id <= 12; ++id)
      central_.AddRemote(id, EventDocument("E" + std::to_string(id), 3));
  }

  FakeMySql mysql_;
  FakeDbf dbf_;
  location::ReadPosition position_;
};

TEST_F(RemotePassTest, NothingNewWritesAndPostsNothing) {
  Run();
  EXPECT_THAT(central_.asked, ElementsAre(0));
  EXPECT_THAT(central_.statuses, IsEmpty());
  EXPECT_EQ(Received()["success"]["id"], 0);
}

TEST_F(RemotePassTest, PagesAreAppliedInOrderAndTheReadPositionFollowsThem) {
  for (int id = 1; id <= 150; ++id) central_.AddRemote(id, EventDocument("E" + std::to_string(id)));
  Run();
  EXPECT_THAT(central_.asked, ElementsAre(0, 100, 150));
  EXPECT_EQ(mysql_.applied.size(), 150u);
  EXPECT_EQ(dbf_.written.size(), 150u);
  // The DBF applier recomputes stock for remote events only: it must be told they are remote.
  EXPECT_EQ(dbf_.kinds, std::set<std::string>{"remoto"});
  EXPECT_EQ(position_.LastId(), 150);
  EXPECT_EQ(Received()["success"]["id"], 150);
  EXPECT_EQ(central_.statuses.size(), 2u);  // one per page
  EXPECT_EQ(metrics_.Counters(observe::Direction::kRemote).received.load(), 150u);
}

TEST_F(RemotePassTest, ThePluginGetsTheDocumentAsReceivedAndTheAppliersTheFilteredOne) {
  const std::string received = EventDocument("E1");
  const std::string filtered = EventDocument("E1-filtrado");
  central_.AddRemote(1, received);
  plugin_.filter = [&](const std::string&) { return filtered; };
  Run();
  EXPECT_THAT(mysql_.applied, ElementsAre("E1-filtrado"));
  EXPECT_THAT(dbf_.written, ElementsAre("E1-filtrado#0"));
  EXPECT_THAT(plugin_.calls, ElementsAre("filter:remoto:" + received, "mysql:remoto:" + received,
                                         "odbc:remoto:" + received));
}

// Each way event 11 of 10, 11 and 12 can fail: 10 stays applied, the position stays before 11.
struct RemoteFailure {
  const char* name;
  void (*arrange)(FakeCentral&, FakeMySql&, FakeDbf&, FakePlugin&);
  const char* label;  // the start of the recorded description; empty: nothing recorded
  bool mysqlDone;
  int dbfActionsDone;
};

TEST_F(RemotePassTest, EachFailureOfAnEventHoldsTheStreamWhereItsTableSays) {
  const RemoteFailure cases[] = {
      {"the document does not read",
       [](FakeCentral& central, FakeMySql&, FakeDbf&, FakePlugin&) {
         central.remote[1].Info1 = "<event";
       },
       "", false, 0},
      {"the filter fails",
       [](FakeCentral&, FakeMySql&, FakeDbf&, FakePlugin& plugin) {
         plugin.filterFails = utils::Error("el plugin fallo");
       },
       "", false, 0},
      {"the plugin is down",
       [](FakeCentral&, FakeMySql&, FakeDbf&, FakePlugin& plugin) {
         plugin.filterFails = utils::Error(utils::ErrorKind::kPluginDown, "no respondio");
       },
       "PLUGIN: no respondio eventID: 11", false, 0},
      {"MySQL refuses",
       [](FakeCentral&, FakeMySql& mysql, FakeDbf&, FakePlugin&) { mysql.refuse.insert("E11"); },
       "MYSQL: rechazado por la prueba eventID: 11", false, 0},
      {"the plugin refuses MySQL's outcome",
       [](FakeCentral&, FakeMySql&, FakeDbf&, FakePlugin& plugin) { plugin.mysqlFails = true; },
       "MYSQL: rechazado por la prueba eventID: 11", true, 0},
      {"the second DBF action fails",
       [](FakeCentral&, FakeMySql&, FakeDbf& dbf, FakePlugin&) { dbf.failAt["E11"] = 1; },
       "ODBC: rechazado por la prueba eventID: 11", true, 1},
      {"the plugin refuses the DBF outcome",
       [](FakeCentral&, FakeMySql&, FakeDbf&, FakePlugin& plugin) { plugin.odbcFails = true; },
       "ODBC: rechazado por la prueba eventID: 11", true, 3},
  };
  for (const RemoteFailure& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCentral central;
    FakeMySql mysql;
    FakeDbf dbf;
    FakePlugin plugin;
    FakeStatus status;
    observe::LocationMetrics metrics;
    location::ReadPosition position;
    for (int id = 10; id <= 12; ++id)
      central.AddRemote(id, EventDocument("E" + std::to_string(id), 3));
    plugin.failOn = "ref=\"E11\"";
    c.arrange(central, mysql, dbf, plugin);
    app::RemotePass(central, mysql, dbf, position, {name_, status, central, plugin, metrics}).Run();

    EXPECT_EQ(position.LastId(), 10);
    const nlohmann::json received = status.GetJSON()["received"];
    EXPECT_EQ(received["success"]["id"], 10);
    EXPECT_EQ(central.asked, std::vector<std::int64_t>{0});
    EXPECT_EQ(std::count(dbf.written.begin(), dbf.written.end(), "E12#0"), 0);
    if (*c.label == '\0') {
      EXPECT_EQ(received["failure"]["id"], 0);
      EXPECT_THAT(central.statuses, IsEmpty());
      continue;
    }
    EXPECT_EQ(received["failure"]["id"], 11);
    EXPECT_EQ(received["failure"]["description"], c.label);
    ASSERT_EQ(central.statuses.size(), 1u);
    EXPECT_EQ(central.statuses[0]["received"]["failure"]["id"], 11);
    EXPECT_EQ(mysql.remote.Id, c.mysqlDone ? 11 : 10);
    if (c.mysqlDone) {
      EXPECT_EQ(mysql.remote.DbfDone, c.dbfActionsDone);
    }
    EXPECT_EQ(metrics.Counters(observe::Direction::kRemote).failed.load(), 1u);
    EXPECT_EQ(metrics.HeldDocument(observe::Direction::kRemote, 11), central.remote[1].Info1);
  }
}

TEST_F(RemotePassTest, ARetryGoesOnAfterWhatEarlierTriesAppliedAndPostsTheFailureOnce) {
  ServeThree();
  dbf_.failAt["E11"] = 1;
  Run();
  EXPECT_EQ(mysql_.remote.Id, 11);
  EXPECT_EQ(mysql_.remote.DbfDone, 1);
  EXPECT_EQ(central_.statuses.size(), 1u);

  // The next try gets one action further: recorded, not posted again.
  dbf_.failAt["E11"] = 2;
  Run();
  EXPECT_THAT(central_.asked, ElementsAre(0, 10));
  EXPECT_EQ(mysql_.remote.DbfDone, 2);
  EXPECT_EQ(central_.statuses.size(), 1u);
  EXPECT_EQ(ErrorLogCount("ODBC: rechazado por la prueba eventID: 11"), 2u);

  dbf_.failAt.clear();
  Run();
  // MySQL took event 11 once, and each of its DBF actions was written once.
  EXPECT_THAT(mysql_.applied, ElementsAre("E10", "E11", "E12"));
  EXPECT_EQ(std::count(dbf_.written.begin(), dbf_.written.end(), "E11#0"), 1);
  EXPECT_EQ(std::count(dbf_.written.begin(), dbf_.written.end(), "E11#1"), 1);
  EXPECT_EQ(std::count(dbf_.written.begin(), dbf_.written.end(), "E11#2"), 1);
  EXPECT_EQ(position_.LastId(), 12);
  const nlohmann::json failure = Received()["failure"];
  EXPECT_EQ(failure["id"], 0);
  EXPECT_EQ(failure["description"], "");
  EXPECT_FALSE(failure.contains("mysqldone"));
  EXPECT_FALSE(failure.contains("dbfactionsdone"));
  // Cleared by the event's success, then by the end of the page.
  EXPECT_EQ(central_.statuses.size(), 3u);
}

TEST_F(RemotePassTest, AfterARestartTheRetryGoesOnFromTheRecordOfWhatWasApplied) {
  ServeThree();
  dbf_.failAt["E11"] = 2;
  Run();
  ASSERT_EQ(mysql_.remote.DbfDone, 2);

  // A new run of the agent: the status read from its file, the position restored from it.
  location::StatusFileStore reopened;
  ASSERT_TRUE(reopened.OpenStatus("./status/" + name_));
  location::ReadPosition restored;
  restored.MoveTo(std::stoll(reopened.GetLastReceivedID()));
  dbf_.failAt.clear();
  app::RemotePass(central_, mysql_, dbf_, restored, {name_, reopened, central_, plugin_, metrics_})
      .Run();
  EXPECT_EQ(central_.asked.back(), 12);
  EXPECT_THAT(mysql_.applied, ElementsAre("E10", "E11", "E12"));
  EXPECT_THAT(dbf_.written, ElementsAre("E10#0", "E10#1", "E10#2", "E11#0", "E11#1", "E11#2",
                                        "E12#0", "E12#1", "E12#2"));
  EXPECT_EQ(restored.LastId(), 12);
}

TEST_F(RemotePassTest, AFailingFetchTouchesNothingAndCountsTheServiceSilent) {
  ServeThree();
  central_.getFails = true;
  Run();
  EXPECT_THAT(mysql_.applied, IsEmpty());
  EXPECT_THAT(central_.statuses, IsEmpty());
  EXPECT_EQ(position_.LastId(), 0);
  EXPECT_NE(metrics_.CentralSilentSince(), std::nullopt);
  EXPECT_NE(metrics_.Counters(observe::Direction::kRemote).failingSince.load(), 0);
}

TEST_F(RemotePassTest, AFilteredDocumentThatDoesNotReadFailsTheFirstStoreTheEventStillNeeds) {
  central_.AddRemote(1, EventDocument("E1", 2));
  plugin_.filter = [](const std::string&) { return std::string("<event"); };
  Run();
  EXPECT_THAT(std::string(Received()["failure"]["description"]), HasSubstr("MYSQL: "));
  EXPECT_THAT(mysql_.applied, IsEmpty());
  EXPECT_THAT(dbf_.written, IsEmpty());
}

// A status file taken back (a power cut, a lost file) makes the pass meet applied events again:
// those below the record are only counted, and the one it names goes on after what it recorded.
TEST_F(RemotePassTest, EventsMetAgainAfterTheStatusWentBackAreNotAppliedTwice) {
  ServeThree();
  dbf_.failAt["E12"] = 1;
  Run();
  ASSERT_EQ(mysql_.remote.Id, 12);
  position_.MoveTo(0);
  dbf_.failAt.clear();
  plugin_.calls.clear();
  Run();
  EXPECT_THAT(mysql_.applied, ElementsAre("E10", "E11", "E12"));
  EXPECT_EQ(std::count(dbf_.written.begin(), dbf_.written.end(), "E12#0"), 1);
  EXPECT_EQ(std::count(dbf_.written.begin(), dbf_.written.end(), "E12#1"), 1);
  EXPECT_EQ(position_.LastId(), 12);
  EXPECT_EQ(Received()["success"]["id"], 12);
  // Only the event that was not through yet reached the plugin again.
  ASSERT_EQ(plugin_.calls.size(), 3u);
  EXPECT_THAT(plugin_.calls[0], HasSubstr("ref=\"E12\""));
}

// The central service replaced the held event's document under the same id: every step runs
// again with the new document, and the plugin is told of it.
TEST_F(RemotePassTest, AReplacedDocumentRunsEveryStepAgain) {
  central_.AddRemote(10, EventDocument("viejo", 2));
  dbf_.failAt["viejo"] = 1;
  Run();
  ASSERT_EQ(mysql_.remote.Id, 10);
  central_.remote[0].Info1 = EventDocument("nuevo", 2);
  plugin_.calls.clear();
  Run();
  EXPECT_THAT(mysql_.applied, ElementsAre("viejo", "nuevo"));
  EXPECT_THAT(dbf_.written, ElementsAre("viejo#0", "nuevo#0", "nuevo#1"));
  EXPECT_EQ(position_.LastId(), 10);
  const std::string document = central_.remote[0].Info1;
  EXPECT_THAT(plugin_.calls, ElementsAre("filter:remoto:" + document, "mysql:remoto:" + document,
                                         "odbc:remoto:" + document));
}

}  // namespace
}  // namespace qivo::testing

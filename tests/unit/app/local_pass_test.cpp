// The local processing pass against stand-ins of its ports: every row of its failure table, the
// batches, and the failure record kept once per event.
#include "app/local_pass.hpp"

#include <gmock/gmock.h>

#include "pass_fixture.hpp"

namespace qivo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class LocalPassTest : public PassFixture {
 protected:
  LocalPassTest() { mysql_.queue = &queue_; }
  void Run() { app::LocalPass(queue_, mysql_, context()).Run(); }
  [[nodiscard]] nlohmann::json Sent() const { return StatusFile()["sent"]; }

  FakeQueue queue_;
  FakeMySql mysql_;
};

TEST_F(LocalPassTest, AnEmptyQueueWritesAndPostsNothing) {
  const nlohmann::json before = StatusFile();
  Run();
  EXPECT_EQ(StatusFile(), before);
  EXPECT_THAT(central_.statuses, IsEmpty());
  EXPECT_THAT(plugin_.calls, IsEmpty());
}

TEST_F(LocalPassTest, ABacklogGoesInBatchesOfAHundredInQueueOrderWithAPostPerBatch) {
  for (int i = 1; i <= 250; ++i) queue_.Add(EventDocument("R" + std::to_string(i)));
  Run();
  EXPECT_THAT(queue_.batchSizes, ElementsAre(100, 100, 50, 0));
  ASSERT_EQ(mysql_.applied.size(), 250u);
  EXPECT_EQ(mysql_.applied.front(), "R1");
  EXPECT_EQ(mysql_.applied.back(), "R250");
  EXPECT_EQ(queue_.Processed().size(), 250u);
  EXPECT_EQ(central_.statuses.size(), 3u);
  EXPECT_EQ(Sent()["success"]["id"], 250);
  EXPECT_EQ(Sent()["failure"]["id"], 0);
  EXPECT_EQ(metrics_.Counters(observe::Direction::kLocal).applied.load(), 250u);
}

// Each way the second of three events can fail. The pass ends there; the first stays applied.
struct LocalFailure {
  const char* name;
  void (*arrange)(FakeQueue&, FakeMySql&, FakePlugin&);
  bool recorded;            // the failure is in the status file and posted
  const char* label;        // the start of its description
  bool mysqlHasIt;          // MySQL took the second event, and marked it processed with it
  bool sitePlugin = false;  // only a plugin of the site fails so
};

TEST_F(LocalPassTest, EachFailureOfTheSecondEventEndsThePassWhereItsTableSays) {
  const LocalFailure cases[] = {
      {"stored document does not read",
       [](FakeQueue& queue, FakeMySql&, FakePlugin&) { queue.rows[1].event.XML = "<event"; }, false,
       "", false},
      {"the filter fails",
       [](FakeQueue&, FakeMySql&, FakePlugin& plugin) {
         plugin.filterFails = utils::Error("el plugin fallo");
       },
       false, "", false, true},
      {"the plugin is down",
       [](FakeQueue&, FakeMySql&, FakePlugin& plugin) {
         plugin.filterFails = utils::Error(utils::ErrorKind::kPluginDown, "no respondio");
       },
       true, "PLUGIN: no respondio eventID: 2", false, true},
      {"MySQL refuses",
       [](FakeQueue&, FakeMySql& mysql, FakePlugin&) { mysql.refuse.insert("R2"); }, true,
       "MYSQL: rechazado por la prueba eventID: 2", false},
      {"no MySQL connection to be had",
       [](FakeQueue&, FakeMySql& mysql, FakePlugin&) {
         mysql.refuse.insert("R2");
         mysql.refusal = utils::Error(utils::ErrorKind::kTooManyConns, "sin conexiones");
       },
       false, "", false},
      {"the plugin refuses MySQL's outcome",
       [](FakeQueue&, FakeMySql&, FakePlugin& plugin) { plugin.mysqlFails = true; }, true,
       "MYSQL: rechazado por la prueba eventID: 2", true, true},
      {"the processed mark fails, and the event's transaction with it",
       [](FakeQueue& queue, FakeMySql&, FakePlugin&) { queue.markFails.insert(2); }, true,
       "MYSQL: rechazado por la prueba eventID: 2", false},
  };
  // One at a time, and grouped (only with the built-in plugin, which neither fails nor refuses):
  // the same events are applied and held.
  for (const LocalFailure& c : cases)
    for (const bool grouped : {false, true}) {
      if (grouped && c.sitePlugin) continue;
      SCOPED_TRACE(std::string(c.name) + (grouped ? ", grouped" : ""));
      FakeQueue queue;
      FakeMySql mysql;
      FakePlugin plugin;
      FakeCentral central;
      FakeStatus status;
      for (int i = 1; i <= 3; ++i) queue.Add(EventDocument("R" + std::to_string(i)));
      plugin.failOn = "ref=\"R2\"";
      mysql.queue = &queue;
      c.arrange(queue, mysql, plugin);
      observe::LocationMetrics metrics;
      app::LocalPass(queue, mysql, {name_, status, central, plugin, metrics},
                     {.endsAtShortPage = grouped, .groups = grouped})
          .Run();

      const std::vector<std::int64_t> processed =
          c.mysqlHasIt ? std::vector<std::int64_t>{1, 2} : std::vector<std::int64_t>{1};
      EXPECT_EQ(queue.Processed(), processed);
      EXPECT_EQ(status.GetJSON()["sent"]["success"]["id"], 1);
      const std::vector<std::string> applied =
          c.mysqlHasIt ? std::vector<std::string>{"R1", "R2"} : std::vector<std::string>{"R1"};
      EXPECT_EQ(mysql.applied, applied);
      const nlohmann::json failure = status.GetJSON()["sent"]["failure"];
      EXPECT_EQ(metrics.Counters(observe::Direction::kLocal).failed.load(), c.recorded ? 1u : 0u);
      if (c.recorded) {
        EXPECT_EQ(failure["id"], 2);
        EXPECT_EQ(failure["description"], c.label);
        ASSERT_EQ(central.statuses.size(), 1u);
        EXPECT_EQ(central.statuses.back()["sent"]["failure"]["id"], 2);
      } else {
        EXPECT_EQ(failure["id"], 0);
        EXPECT_THAT(central.statuses, IsEmpty());
      }
    }
}

// A short page applied in one transaction; a failure in it leaves the events before the failing
// one applied once and the failing one held as on its own, the ones after it not applied.
TEST_F(LocalPassTest, AGroupedPageFallsBackToTheEventsBeforeTheOneThatFails) {
  const auto run = [&] {
    app::LocalPass(queue_, mysql_, context(), {.endsAtShortPage = true, .groups = true}).Run();
  };
  for (int i = 1; i <= 5; ++i) queue_.Add(EventDocument("R" + std::to_string(i)));
  mysql_.refuse.insert("R4");
  run();
  EXPECT_THAT(mysql_.groups, ElementsAre(5, 3));
  EXPECT_THAT(mysql_.applied, ElementsAre("R1", "R2", "R3"));
  EXPECT_THAT(queue_.Processed(), ElementsAre(1, 2, 3));
  EXPECT_EQ(Sent()["success"]["id"], 3);
  EXPECT_EQ(Sent()["failure"]["id"], 4);
  EXPECT_EQ(ErrorLogCount("MYSQL: rechazado por la prueba eventID: 4"), 1u);
  EXPECT_EQ(metrics_.Counters(observe::Direction::kLocal).applied.load(), 3u);

  // The held event goes once it can, with those after it; a short page needs no second read.
  mysql_.refuse.clear();
  mysql_.groups.clear();
  queue_.batchSizes.clear();
  run();
  EXPECT_THAT(mysql_.groups, ElementsAre(2));
  EXPECT_THAT(queue_.batchSizes, ElementsAre(2));
  EXPECT_THAT(mysql_.applied, ElementsAre("R1", "R2", "R3", "R4", "R5"));
  EXPECT_EQ(Sent()["failure"]["id"], 0);
  EXPECT_EQ(Sent()["success"]["id"], 5);

  // A group whose common end fails is applied one event per transaction.
  for (int i = 6; i <= 8; ++i) queue_.Add(EventDocument("R" + std::to_string(i)));
  mysql_.groupCommitFails = utils::Error("la confirmacion fallo");
  run();
  EXPECT_THAT(queue_.Processed(), ElementsAre(1, 2, 3, 4, 5, 6, 7, 8));
  EXPECT_EQ(Sent()["success"]["id"], 8);

  // A backlog's full pages go one event per transaction, read to the end.
  mysql_.groups.clear();
  queue_.batchSizes.clear();
  for (int i = 9; i <= 108; ++i) queue_.Add(EventDocument("R" + std::to_string(i)));
  run();
  EXPECT_THAT(mysql_.groups, IsEmpty());
  EXPECT_THAT(queue_.batchSizes, ElementsAre(100, 0));
  EXPECT_EQ(queue_.Processed().size(), 108u);

  // Left to the caller, the page's status is owed, not posted; a failure is posted at once, and
  // a pass that ends at a failure owes nothing.
  std::atomic<bool> owed = false;
  const auto owing = [&] {
    app::LocalPass(queue_, mysql_, context(), {.endsAtShortPage = true, .statusOwed = &owed}).Run();
  };
  central_.statuses.clear();
  queue_.Add(EventDocument("R109"));
  queue_.Add(EventDocument("R110"));
  mysql_.refuse.insert("R110");
  owing();
  EXPECT_EQ(Sent()["success"]["id"], 109);
  ASSERT_EQ(central_.statuses.size(), 1u);
  EXPECT_EQ(central_.statuses[0]["sent"]["failure"]["id"], 110);
  EXPECT_FALSE(owed.load());
  mysql_.refuse.clear();
  owing();
  EXPECT_EQ(Sent()["success"]["id"], 110);
  EXPECT_EQ(central_.statuses.size(), 2u);  // the failure cleared, posted at once
  EXPECT_TRUE(owed.load());
}

TEST_F(LocalPassTest, ABatchReadThatFailsTouchesNothingAndCountsAsAFailingPass) {
  queue_.Add(EventDocument("R1"));
  queue_.readFails = utils::Error(utils::ErrorKind::kDatabaseDown, "MySQL no responde");
  Run();
  EXPECT_THAT(mysql_.applied, IsEmpty());
  EXPECT_THAT(central_.statuses, IsEmpty());
  EXPECT_TRUE(metrics_.Counters(observe::Direction::kLocal).failingSince.load() != 0);
  EXPECT_THAT(ErrorLog(), HasSubstr("MySQL no responde"));
}

TEST_F(LocalPassTest, AFailureIsRecordedAndPostedOnceAndClearedByTheEventsSuccess) {
  for (int i = 1; i <= 3; ++i) queue_.Add(EventDocument("R" + std::to_string(i)));
  mysql_.refuse.insert("R2");
  for (int pass = 0; pass < 3; ++pass) Run();
  EXPECT_EQ(Sent()["failure"]["id"], 2);
  const std::string since = Sent()["failure"]["datetime"];
  EXPECT_FALSE(since.empty());
  // The batch's own events are not processed past the failure; one post for the failure.
  EXPECT_THAT(queue_.Processed(), ElementsAre(1));
  EXPECT_EQ(central_.statuses.size(), 1u);
  EXPECT_EQ(ErrorLogCount("MYSQL: rechazado por la prueba eventID: 2"), 3u);
  EXPECT_EQ(metrics_.Counters(observe::Direction::kLocal).lastFailedId.load(), 2);

  mysql_.refuse.clear();
  Run();
  EXPECT_THAT(queue_.Processed(), ElementsAre(1, 2, 3));
  EXPECT_EQ(Sent()["failure"]["id"], 0);
  EXPECT_EQ(Sent()["failure"]["description"], "");
  EXPECT_EQ(Sent()["success"]["id"], 3);
  // The success that cleared the failure posted, and so did the end of the batch.
  ASSERT_EQ(central_.statuses.size(), 3u);
  EXPECT_EQ(central_.statuses[1]["sent"]["failure"]["id"], 0);
}

TEST_F(LocalPassTest, TheAppliersGetThePluginsDocumentReadOnceAndThePluginIsToldOfIt) {
  const std::string asPosted = EventDocument("R1");
  const std::string filtered = EventDocument("R1-filtrado", 2);
  queue_.Add(asPosted);
  plugin_.filter = [&](const std::string&) { return filtered; };
  Run();
  EXPECT_THAT(mysql_.applied, ElementsAre("R1-filtrado"));
  EXPECT_THAT(plugin_.calls, ElementsAre("filter:local:" + asPosted, "mysql:local:" + filtered));
  EXPECT_THAT(queue_.Processed(), ElementsAre(1));

  // A filtered document that does not read fails the event as MySQL's.
  queue_.Add(EventDocument("R2"));
  plugin_.filter = [](const std::string&) { return std::string("<event"); };
  Run();
  EXPECT_THAT(queue_.Processed(), ElementsAre(1));
  EXPECT_THAT(std::string(Sent()["failure"]["description"]), HasSubstr("MYSQL: "));
  EXPECT_EQ(Sent()["failure"]["id"], 2);
}

TEST_F(LocalPassTest, AStatusPostThatFailsDoesNotStopThePass) {
  for (int i = 1; i <= 3; ++i) queue_.Add(EventDocument("R" + std::to_string(i)));
  central_.statusFails = true;
  mysql_.refuse.insert("R1");
  Run();
  mysql_.refuse.clear();
  Run();
  EXPECT_THAT(queue_.Processed(), ElementsAre(1, 2, 3));
  EXPECT_EQ(Sent()["failure"]["id"], 0);
}

}  // namespace
}  // namespace qivo::testing

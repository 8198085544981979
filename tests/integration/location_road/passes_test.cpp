// The local processing and sending passes of a started location, run in this process.
#include "app/passes.hpp"

#include <gtest/gtest.h>

#include "app/housekeeping.hpp"
#include "road_fixture.hpp"
#include "support/child_process.hpp"

namespace qivo::testing {
namespace {

// Counts the places where part begins in text. The search resumes one character past the last
// match, so overlaps count: "aa" is found twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class Passes : public ::testing::Test {
 protected:
  // The month files must exist before Start. A failed assertion here keeps the test body from
  // running, so the tests can use loc_ without checking it.
  void SetUp() override {
    road_.CreateAllCfdiFiles();
    loc_ = road_.Start();
    ASSERT_NE(loc_, nullptr);
    road_.sim().ClearRequests();
  }

  std::vector<std::int64_t> queue(int n, const std::string& prefix = "A") {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < n; ++i) {
      auto id = loc_->Queue().InsertEvent(
          ArtEvent(prefix + std::to_string(i), "art " + std::to_string(i)));
      EXPECT_TRUE(id);
      ids.push_back(id ? *id : 0);
    }
    return ids;
  }
  std::vector<std::string> sentInfos() {
    std::vector<std::string> infos;
    for (const auto& event : road_.sim().Events()) infos.push_back(event.info);
    return infos;
  }
  std::size_t statusPosts() { return road_.sim().Statuses(kApiKey).size(); }

  // Declared before loc_, so it is destroyed after it: the test's share of the location is gone
  // when the fixture clears the registry and drops the database.
  RoadFixture road_;
  std::shared_ptr<location::Location> loc_;
};

TEST_F(Passes, DailyHousekeepingPurgesTheRowsThatAreProcessedAndSentAndNoOthers) {
  const auto ids = queue(4);
  road_.Exec("UPDATE eventosv2 SET processed = 1, sent = 1 WHERE id = " + std::to_string(ids[0]));
  road_.Exec("UPDATE eventosv2 SET processed = 1 WHERE id = " + std::to_string(ids[1]));
  road_.Exec("UPDATE eventosv2 SET sent = 1 WHERE id = " + std::to_string(ids[2]));
  app::DailyHousekeeping(road_.agent().Locations());
  EXPECT_EQ(road_.Scalar("SELECT GROUP_CONCAT(id ORDER BY id) FROM eventosv2"),
            std::to_string(ids[1]) + "," + std::to_string(ids[2]) + "," + std::to_string(ids[3]));
}

TEST_F(Passes, ABacklogIsProcessedInBatchesThenSentInOrder) {
  const auto ids = queue(250);
  (void)app::RunLocalPass(*loc_);
  EXPECT_EQ(road_.Scalar("SELECT COUNT(*) FROM arts"), "250");
  EXPECT_EQ(road_.Scalar("SELECT COUNT(*) FROM eventosv2 WHERE processed = 1"), "250");
  EXPECT_EQ(statusPosts(), 3u);  // after batches of 100, 100 and 50
  const auto status = loc_->StatusFile().GetJSON();
  EXPECT_EQ(status["sent"]["success"]["id"], ids.back());
  EXPECT_EQ(status["sent"]["failure"]["id"], 0);
  EXPECT_EQ(count(road_.EventLog(), "TIPOEVENTO: ALTART | REFERENCIA: R-A"), 250u);
  EXPECT_NE(road_.EventLog().find(
                "LOCATION: " + loc_->Name() + " | ID: " + std::to_string(ids[0]) +
                " | TIPOEVENTO: ALTART | REFERENCIA: R-A0 | GENERADO: 2019-08-31T21:25:01Z"),
            std::string::npos);

  (void)app::RunSendPass(*loc_);
  std::vector<std::string> expected;
  for (int i = 0; i < 250; ++i)
    expected.push_back(ArtEvent("A" + std::to_string(i), "art " + std::to_string(i)));
  EXPECT_EQ(sentInfos(), expected);
  EXPECT_EQ(road_.Scalar("SELECT COUNT(*) FROM eventosv2 WHERE sent = 1"), "250");
  const auto posted = road_.sim().Events().front().posted;
  EXPECT_EQ(posted, (nlohmann::json{{"id", 0},
                                    {"tipo", "ALTART"},
                                    {"numuser", "7"},
                                    {"numalm", "1"},
                                    {"pc", "PC1"},
                                    {"info", expected[0]},
                                    {"pkinfo", "A0"},
                                    {"fecha", "2019-08-31"},
                                    {"hora", "9:25PM"}}));

  // Nothing left: neither pass writes or posts anything.
  road_.sim().ClearRequests();
  (void)app::RunLocalPass(*loc_);
  (void)app::RunSendPass(*loc_);
  EXPECT_EQ(statusPosts(), 3u);
  EXPECT_EQ(road_.sim().Events().size(), 250u);
}

TEST_F(Passes, AFailingEventHoldsTheQueueIsRecordedOnceAndClearsWhenFixed) {
  const auto ids = queue(2);
  road_.Exec("DROP TABLE arts");
  for (int pass = 0; pass < 3; ++pass) (void)app::RunLocalPass(*loc_);
  const std::string message = "MYSQL: Error 1146 (42S02): Table '" + loc_->Name() +
                              ".arts' doesn't exist eventID: " + std::to_string(ids[0]);
  EXPECT_EQ(count(road_.ErrorLog(), "ERROR: " + message + "\n"), 3u);
  EXPECT_EQ(statusPosts(), 1u);
  auto status = loc_->StatusFile().GetJSON();
  EXPECT_EQ(status["sent"]["failure"]["id"], ids[0]);
  EXPECT_EQ(status["sent"]["failure"]["description"], message);
  EXPECT_NE(status["sent"]["failure"]["datetime"], "");
  EXPECT_EQ(road_.sim().Statuses(kApiKey).back()["sent"]["failure"]["id"], ids[0]);
  // Nothing behind it was processed or sent.
  (void)app::RunSendPass(*loc_);
  EXPECT_EQ(road_.Scalar("SELECT COUNT(*) FROM eventosv2 WHERE processed = 1 OR sent = 1"), "0");
  EXPECT_TRUE(road_.sim().Events().empty());

  road_.Exec("CREATE TABLE arts (numart CHAR(20) PRIMARY KEY, desart VARCHAR(60))");
  (void)app::RunLocalPass(*loc_);
  status = loc_->StatusFile().GetJSON();
  EXPECT_EQ(status["sent"]["failure"],
            (nlohmann::json{{"id", 0}, {"datetime", ""}, {"description", ""}}));
  EXPECT_EQ(status["sent"]["success"]["id"], ids[1]);
  EXPECT_EQ(road_.sim().Statuses(kApiKey).back()["sent"]["failure"]["id"], 0);
  (void)app::RunSendPass(*loc_);
  EXPECT_EQ(road_.sim().Events().size(), 2u);
}

TEST_F(Passes, SendingStopsBelowTheFirstUnprocessedEvent) {
  const auto ids = queue(5);
  for (std::int64_t id : ids) {
    if (id != ids[2]) {
      ASSERT_TRUE(loc_->Queue().MarkEventAsProcessed(id));
    }
  }
  (void)app::RunSendPass(*loc_);
  EXPECT_EQ(sentInfos(),
            (std::vector<std::string>{ArtEvent("A0", "art 0"), ArtEvent("A1", "art 1")}));
  EXPECT_EQ(road_.Scalar("SELECT GROUP_CONCAT(sent ORDER BY id) FROM eventosv2"), "1,1,0,0,0");
}

TEST_F(Passes, OnlyA201CountsAsSent) {
  queue(3);
  (void)app::RunLocalPass(*loc_);
  road_.sim().SetFault(trelvossim::Route::PostEvent, StatusFault(200));
  (void)app::RunSendPass(*loc_);
  (void)app::RunSendPass(*loc_);
  EXPECT_EQ(road_.Scalar("SELECT COUNT(*) FROM eventosv2 WHERE sent = 1"), "0");
  EXPECT_EQ(count(road_.ErrorLog(), "No es posible enviar evento hacia TRELVOS: 200"), 2u * 2u);
  road_.sim().ClearFaults();
  (void)app::RunSendPass(*loc_);
  EXPECT_EQ(road_.sim().Events().size(), 3u);
}

TEST_F(Passes, APassOfAKindThatRunsKeepsTheNextOneOut) {
  queue(1);
  ASSERT_TRUE(loc_->LocalBusy().TryAcquire());
  EXPECT_FALSE(app::RunLocalPass(*loc_));
  EXPECT_FALSE(road_.agent().Passes().StartLocal(loc_));
  EXPECT_EQ(road_.Scalar("SELECT processed FROM eventosv2"), "0");
  EXPECT_TRUE(loc_->LocalBusy().IsSet());
  loc_->LocalBusy().Release();
  // The other kinds are independent; a location that is gone starts nothing.
  ASSERT_TRUE(loc_->SendBusy().TryAcquire());
  EXPECT_TRUE(road_.agent().Passes().StartLocal(loc_));
  EXPECT_FALSE(road_.agent().Passes().StartSend(loc_));
  EXPECT_FALSE(road_.agent().Passes().StartLocal(nullptr));
  road_.agent().WaitForPasses();
  loc_->SendBusy().Release();
  EXPECT_EQ(road_.Scalar("SELECT processed FROM eventosv2"), "1");
  EXPECT_FALSE(loc_->LocalBusy().IsSet());
}

TEST_F(Passes, APostWhileThePassRunsJoinsTheNextPassWhichIsFollowedByASendingPass) {
  // Another session holds the table the applier writes, so the first pass waits in its event.
  auto blocker = loc_->Queue().DB->Begin();
  ASSERT_TRUE(blocker);
  ASSERT_TRUE(blocker->Exec("LOCK TABLES `arts` WRITE"));
  queue(1, "A");
  ASSERT_TRUE(road_.agent().Passes().StartLocal(loc_));
  ASSERT_TRUE(WaitUntil([&] { return loc_->LocalBusy().IsSet(); }, std::chrono::seconds(5)));
  // While it runs, a second event: its request is kept for the next pass, not dropped.
  queue(1, "B");
  EXPECT_TRUE(road_.agent().Passes().StartLocal(loc_));
  EXPECT_TRUE(road_.agent().Passes().StartSend(loc_));
  ASSERT_TRUE(blocker->Exec("UNLOCK TABLES"));
  ASSERT_TRUE(blocker->Rollback());
  // No scheduler runs here: the passes asked for apply and send both events.
  road_.agent().WaitForPasses();
  EXPECT_EQ(road_.Scalar("SELECT COUNT(*) FROM eventosv2 WHERE processed = 1 AND sent = 1"), "2");
  EXPECT_EQ(sentInfos().size(), 2u);
}

}  // namespace
}  // namespace qivo::testing

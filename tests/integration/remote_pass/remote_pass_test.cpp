// The remote processing pass run directly on a started location: what it leaves alone when the
// service has nothing new or another pass runs, how a MySQL failure, an unreadable document or
// a plugin rejecting an applied event holds the stream, and how the retry of an event that failed
// halfway applies nothing twice.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/locations.hpp"
#include "app/passes.hpp"
#include "app/take_snapshots.hpp"
#include "observe/health_report.hpp"
#include "road_fixture.hpp"
#include "sql/odbc/db_odbc.hpp"
#include "support/child_process.hpp"
#include "support/dbf_driver.hpp"

namespace qivo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kOtherSite = "demo-sucursal-norte";

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class RemotePass : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before the first ODBC call of the process.
    RegisterDbfDriverForThisProcess(QIVO_DBF_DRIVER);
  }

  void SetUp() override { StartLocation(); }

  void StartLocation() {
    const fs::path data = fs::path(QIVO_SOURCE_DIR) / "tools/trelvos-sim/data";
    ChildProcess tables(QIVO_DBF_TABLES,
                        {road_.dbf().string(), (data / "esquemaqivo.json").string(),
                         (data / "custom.json").string()},
                        road_.root(), road_.root() / "dbf-tables.txt");
    ASSERT_EQ(tables.WaitFor(30s), 0);
    road_.CreateAllCfdiFiles();
    loc_ = road_.Start();
    ASSERT_NE(loc_, nullptr);
    road_.sim().ClearRequests();
  }

  // The first column of a query on the DBF folder, each value without its blanks, in order.
  [[nodiscard]] std::vector<std::string> dbfColumn(const std::string& query) const {
    std::vector<std::string> values;
    auto pool = odbc::OpenODBC(road_.dbf().string());
    EXPECT_TRUE(pool);
    if (!pool) return values;
    auto rows = (*pool)->Query(query);
    EXPECT_TRUE(rows) << rows.error().message();
    while (rows) {
      auto next = rows->Next();
      if (!next || !*next) break;
      auto text = sql::AsString(rows->Values().at(0));
      std::string value = text ? *text : "?";
      value.erase(0, value.find_first_not_of(' '));
      value.erase(value.find_last_not_of(' ') + 1);
      values.push_back(value);
    }
    std::sort(values.begin(), values.end());
    return values;
  }

  [[nodiscard]] std::string statusFile() const {
    return ReadFile(road_.root() / "status" / (road_.cia().Name + ".json"));
  }

  RoadFixture road_;
  std::shared_ptr<location::Location> loc_;
};

TEST_F(RemotePass, NothingNewWritesNothingAndABusyPassEndsAtOnce) {
  const std::string before = statusFile();
  // An empty list, then a reply without data at all.
  road_.RunRemotePass();
  road_.sim().SetFault(trelvossim::Route::GetEvents,
                       trelvossim::AnswerBody(R"({"sucursal":"norte","data":null})"));
  road_.RunRemotePass();
  road_.sim().ClearFaults();
  EXPECT_EQ(road_.sim().Requests().size(), 2u);
  EXPECT_TRUE(road_.sim().Statuses(road_.cia().ApiKey).empty());
  EXPECT_EQ(statusFile(), before);
  EXPECT_EQ(loc_->Position().LastId(), 0);

  // Another remote pass holds the flag: this one fetches nothing.
  road_.sim().AddEvent(kOtherSite, ArtEvent("A1", "uno"));
  road_.sim().ClearRequests();
  ASSERT_TRUE(loc_->RemoteBusy().TryAcquire());
  road_.RunRemotePass();
  EXPECT_TRUE(road_.sim().Requests().empty());
  loc_->RemoteBusy().Release();

  // Free again: the event is applied, the page's end clears the failure and posts the status.
  road_.RunRemotePass();
  EXPECT_EQ(road_.Scalar("SELECT desart FROM arts WHERE numart = 'A1'"), "uno");
  EXPECT_EQ(loc_->Position().LastId(), 1);
  const auto statuses = road_.sim().Statuses(road_.cia().ApiKey);
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0]["received"]["success"]["id"], 1);
  EXPECT_EQ(statuses[0]["received"]["failure"]["id"], 0);
}

TEST_F(RemotePass, AMySqlFailureOrAnUnreadableDocumentHoldsTheStream) {
  road_.Exec("DROP TABLE lineas");
  const std::int64_t bad = road_.sim().AddEvent(
      kOtherSite,
      R"(<event dev="PC" usr="1" time="" loc="1" ref="L" type="ALTLIN" src="L1" version="1">)"
      R"(<action cmd="write" tbl="lineas"><dbf fld="NUMLIN" val="L1"></dbf><keys numlin="L1">)"
      R"(</keys></action></event>)");
  road_.sim().AddEvent(kOtherSite, ArtEvent("A2", "dos"));
  for (int pass = 0; pass < 2; ++pass) road_.RunRemotePass();
  const std::string message = "MYSQL: Error 1146 (42S02): Table '" + road_.cia().Name +
                              ".lineas' doesn't exist eventID: " + std::to_string(bad);
  EXPECT_EQ(count(road_.ErrorLog(), "ERROR: " + message + "\n"), 2u);
  EXPECT_EQ(loc_->Position().LastId(), 0);
  EXPECT_EQ(road_.Scalar("SELECT COUNT(*) FROM arts"), "0");
  const auto statuses = road_.sim().Statuses(road_.cia().ApiKey);
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0]["received"]["failure"]["description"], message);

  // Fixed: applied with its empty time (the log shows the zero time), then the next one.
  road_.Exec("CREATE TABLE lineas (numlin CHAR(4) NOT NULL PRIMARY KEY, deslin VARCHAR(40))");
  road_.RunRemotePass();
  EXPECT_EQ(loc_->Position().LastId(), bad + 1);
  std::string remoteLog;
  for (const auto& entry : fs::directory_iterator(road_.root() / "logs")) {
    if (entry.path().string().ends_with(".event.remoto.processed.log")) {
      remoteLog += ReadFile(entry.path());
    }
  }
  EXPECT_NE(remoteLog.find("| ID: " + std::to_string(bad) +
                           " | TIPOEVENTO: ALTLIN | REFERENCIA: L | GENERADO: "
                           "0001-01-01T00:00:00Z | PROCESADO: "),
            std::string::npos)
      << remoteLog;

  // A document that does not read holds the stream with no status change.
  const std::string before = statusFile();
  road_.sim().ClearRequests();
  const std::int64_t unreadable = road_.sim().AddEvent(kOtherSite, "<event><action");
  road_.sim().AddEvent(kOtherSite, ArtEvent("A3", "tres"));
  for (int pass = 0; pass < 2; ++pass) road_.RunRemotePass();
  EXPECT_EQ(loc_->Position().LastId(), unreadable - 1);
  EXPECT_EQ(statusFile(), before);
  EXPECT_EQ(road_.Scalar("SELECT COUNT(*) FROM arts WHERE numart = 'A3'"), "0");
  EXPECT_EQ(road_.sim().Statuses(road_.cia().ApiKey).size(), 3u);  // none since the fix's page
}

// The DBF tables know no transactions: an event that failed at its second DBF action leaves, in
// the location's database beside its MySQL effect, that MySQL took it and that its first append
// was about to run. Its retries, also those of a location started anew, go on after that, so every
// row and record of the event (plain inserts, which a second run would add again) is there exactly
// once.
TEST_F(RemotePass, ARetryAppliesNothingTwiceAlsoAfterARestart) {
  const fs::path lineas = road_.dbf() / "lineas.dbf";
  const fs::path kept = road_.root() / "lineas.dbf.kept";
  fs::rename(lineas, kept);
  const auto insert = [](const char* table, const char* key, const char* value) {
    return fmt::format(R"(<action cmd="write" tbl="{}"><flds {}="{}"></flds></action>)", table, key,
                       value);
  };
  const std::int64_t id = road_.sim().AddEvent(
      kOtherSite,
      R"(<event dev="PC" usr="1" time="" loc="1" ref="V" type="VENTA" src="" version="1">)" +
          insert("ventas", "folio", "F1") + insert("lineas", "numlin", "L1") +
          insert("ventas", "folio", "F2") + "</event>");
  road_.RunRemotePass();
  EXPECT_EQ(loc_->Position().LastId(), 0);
  auto failure = nlohmann::json::parse(statusFile())["received"]["failure"];
  EXPECT_EQ(failure["id"], id);
  const std::string applied =
      "SELECT CONCAT(id, ' ', dbfhechas, ' ', dbfregistros >= 0) FROM qivosync_aplicado";
  EXPECT_EQ(road_.Scalar(applied), std::to_string(id) + " 0 1");

  // A restart reads what was applied from the database; the cause is still there.
  loc_ = road_.Start();
  ASSERT_NE(loc_, nullptr);
  road_.RunRemotePass();
  EXPECT_EQ(loc_->Position().LastId(), 0);
  EXPECT_EQ(nlohmann::json::parse(statusFile())["received"]["failure"], failure);

  fs::rename(kept, lineas);
  road_.RunRemotePass();
  EXPECT_EQ(loc_->Position().LastId(), id) << road_.ErrorLog();
  EXPECT_EQ(road_.Scalar("SELECT GROUP_CONCAT(folio ORDER BY folio) FROM ventas"), "F1,F2");
  EXPECT_EQ(road_.Scalar("SELECT GROUP_CONCAT(numlin) FROM lineas"), "L1");
  EXPECT_EQ(dbfColumn("SELECT folio FROM ventas"), (std::vector<std::string>{"F1", "F2"}));
  EXPECT_EQ(dbfColumn("SELECT numlin FROM lineas"), (std::vector<std::string>{"L1"}));
  // The failure and what it kept are gone: the file has its usual members again.
  failure = nlohmann::json::parse(statusFile())["received"]["failure"];
  EXPECT_EQ(failure, nlohmann::json::parse(R"({"datetime":"","description":"","id":0})"));

  // The next event starts at its own first action, whatever the last one recorded.
  const std::int64_t next = road_.sim().AddEvent(
      kOtherSite,
      R"(<event dev="PC" usr="1" time="" loc="1" ref="W" type="VENTA" src="" version="1">)" +
          insert("ventas", "folio", "F3") + "</event>");
  road_.RunRemotePass();
  EXPECT_EQ(loc_->Position().LastId(), next) << road_.ErrorLog();
  EXPECT_EQ(dbfColumn("SELECT folio FROM ventas"), (std::vector<std::string>{"F1", "F2", "F3"}));
}

// A held event whose document the central service replaces under the same id (MySQL took the
// first document, the DBF tables refused it): the corrected document runs every step, so both
// stores end with it, and an event below the record of what was applied, met again after its
// status file went back, is only counted.
TEST_F(RemotePass, AReplacedHeldEventReachesBothStores) {
  const fs::path arts = road_.dbf() / "arts.dbf";
  const fs::path kept = road_.root() / "arts.dbf.kept";
  const std::int64_t before = road_.sim().AddEvent(kOtherSite, ArtEvent("P0", "antes"));
  road_.RunRemotePass();
  ASSERT_EQ(loc_->Position().LastId(), before) << road_.ErrorLog();
  fs::rename(arts, kept);
  const auto priced = [](const char* desart, const char* precio) {
    return fmt::format(
        R"(<event dev="PC" usr="1" time="" loc="1" ref="P" type="ALTART" src="" version="1">)"
        R"(<action cmd="write" tbl="arts"><dbf fld="NUMART" val="P1"></dbf>)"
        R"(<keys numart="P1"></keys><flds desart="{}" precio1="{}"></flds></action></event>)",
        desart, precio);
  };
  const std::int64_t id = road_.sim().AddEvent(kOtherSite, priced("precio viejo", "10.00"));
  road_.RunRemotePass();
  EXPECT_EQ(loc_->Position().LastId(), before);
  EXPECT_EQ(road_.Scalar("SELECT CONCAT(desart, '/', precio1) FROM arts WHERE numart = 'P1'"),
            "precio viejo/10.00");

  fs::rename(kept, arts);
  ASSERT_TRUE(road_.sim().ReplaceEvent(id, priced("precio nuevo", "99")));
  road_.RunRemotePass();
  EXPECT_EQ(loc_->Position().LastId(), id) << road_.ErrorLog();
  EXPECT_EQ(road_.Scalar("SELECT CONCAT(desart, '/', precio1) FROM arts WHERE numart = 'P1'"),
            "precio nuevo/99.00");
  EXPECT_EQ(dbfColumn("SELECT desart FROM arts WHERE desart LIKE 'precio%'"),
            (std::vector<std::string>{"precio nuevo"}));
  const auto precio = dbfColumn("SELECT precio1 FROM arts WHERE desart LIKE 'precio%'");
  ASSERT_EQ(precio.size(), 1u);
  EXPECT_DOUBLE_EQ(std::stod(precio[0]), 99.0);

  // The read position back at zero, as a lost status file would leave it: the pass goes on from
  // the record of what was applied, and nothing is applied twice.
  road_.Exec("UPDATE arts SET desart = 'tocado' WHERE numart = 'P0'");
  loc_->Position().MoveTo(0);
  road_.RunRemotePass();
  EXPECT_EQ(loc_->Position().LastId(), id) << road_.ErrorLog();
  EXPECT_EQ(road_.Scalar("SELECT desart FROM arts WHERE numart = 'P0'"), "tocado");
  EXPECT_EQ(nlohmann::json::parse(statusFile())["received"]["failure"]["id"], 0);
}

// A status folder that cannot be written holds both streams after the event whose write failed,
// and the health check names the file; once it can be written again every event goes on, each
// applied once.
TEST_F(RemotePass, AnUnwritableStatusFolderHoldsTheStreamsUntilItCanBeWritten) {
  const fs::path folder = road_.root() / "status";
  const fs::path aside = road_.root() / "status.aside";
  fs::rename(folder, aside);
  WriteFile(folder, "no es una carpeta");  // every write under it fails, also as root
  std::vector<std::int64_t> ids;
  for (const char* numart : {"S1", "S2", "S3"}) {
    ids.push_back(road_.sim().AddEvent(kOtherSite, ArtEvent(numart, "estado")));
  }
  ASSERT_TRUE(loc_->Queue().InsertEvent(ArtEvent("L1", "local")).has_value());
  for (int pass = 0; pass < 2; ++pass) {
    road_.RunRemotePass();
    (void)app::RunLocalPass(*loc_);
  }
  // The first remote event was applied before its status write failed; nothing moved after, in
  // either stream.
  EXPECT_EQ(loc_->Position().LastId(), ids[0]);
  EXPECT_EQ(road_.Scalar("SELECT COUNT(*) FROM arts WHERE desart LIKE 'estado%'"), "1");
  EXPECT_EQ(road_.Scalar("SELECT SUM(processed) FROM eventosv2"), "0");
  const observe::HealthReport health = observe::AssessHealth(
      app::TakeSnapshots(road_.agent().Locations()), std::chrono::seconds(600));
  EXPECT_FALSE(health.healthy);
  const std::string body = health.body.dump();
  EXPECT_NE(body.find("\"reason\":\"status_file\""), std::string::npos) << body;
  EXPECT_NE(body.find((folder / (road_.cia().Name + ".json")).filename().string()),
            std::string::npos)
      << body;

  fs::remove(folder);
  fs::rename(aside, folder);
  road_.RunRemotePass();
  (void)app::RunLocalPass(*loc_);
  EXPECT_EQ(loc_->Position().LastId(), ids[2]) << road_.ErrorLog();
  EXPECT_EQ(road_.Scalar("SELECT COUNT(*) FROM arts WHERE desart LIKE 'estado%'"), "3");
  EXPECT_EQ(dbfColumn("SELECT numart FROM arts WHERE desart LIKE 'estado%'"),
            (std::vector<std::string>{"S1", "S2", "S3"}));
  const auto status = nlohmann::json::parse(statusFile());
  EXPECT_EQ(status["received"]["success"]["id"], ids[2]);
  EXPECT_EQ(status["sent"]["success"]["id"], 1);
  EXPECT_TRUE(observe::AssessHealth(app::TakeSnapshots(road_.agent().Locations()),
                                    std::chrono::seconds(600))
                  .healthy);
}

// A plugin that rejects an event after an applier carried it out holds the stream with that
// applier's label; the stores keep what the appliers wrote.
class RemotePassPlugin : public RemotePass,
                         public ::testing::WithParamInterface<std::pair<std::string, std::string>> {
 protected:
  void SetUp() override {
    road_.UsePlugin(QIVO_TEST_PLUGIN);
    StartLocation();
  }
};

TEST_P(RemotePassPlugin, ARejectionAfterAnApplierHoldsTheStreamWithItsLabel) {
  const auto& [type, message] = GetParam();
  const std::int64_t id = road_.sim().AddEvent(kOtherSite, ArtEvent("A7", "siete", type));
  for (int pass = 0; pass < 2; ++pass) road_.RunRemotePass();
  const std::string expected = message + " eventID: " + std::to_string(id);
  EXPECT_EQ(count(road_.ErrorLog(), "ERROR: " + expected + "\n"), 2u) << road_.ErrorLog();
  EXPECT_EQ(loc_->Position().LastId(), 0);
  const auto statuses = road_.sim().Statuses(road_.cia().ApiKey);
  ASSERT_EQ(statuses.size(), 1u);  // recorded and posted once
  EXPECT_EQ(statuses[0]["received"]["failure"]["id"], id);
  EXPECT_EQ(statuses[0]["received"]["failure"]["description"], expected);
  EXPECT_EQ(road_.Scalar("SELECT desart FROM arts WHERE numart = 'A7'"), "siete");
}

INSTANTIATE_TEST_SUITE_P(
    Labels, RemotePassPlugin,
    ::testing::Values(
        std::pair<std::string, std::string>{"rechaza-post-mysql", "MYSQL: rechazado tras mysql"},
        std::pair<std::string, std::string>{"rechaza-post-odbc", "ODBC: rechazado tras odbc"}));

// The event is read once; a plugin that changes its bytes gets the appliers its own document.
class RemotePassRewritingPlugin : public RemotePass {
 protected:
  void SetUp() override {
    road_.UsePlugin(QIVO_TEST_PLUGIN);
    StartLocation();
  }
};

TEST_F(RemotePassRewritingPlugin, TheAppliersGetThePluginsDocument) {
  road_.sim().AddEvent(kOtherSite, ArtEvent("A8", "viejo", "reescribe"));
  road_.RunRemotePass();
  EXPECT_EQ(loc_->Position().LastId(), 1) << road_.ErrorLog();
  EXPECT_EQ(road_.Scalar("SELECT desart FROM arts WHERE numart = 'A8'"), "nuevo");
}

// A plugin that died or hung is stopped and started afresh; the event it failed is recorded like
// any failing event, and no plugin process outlives the location.
class RemotePassSupervisedPlugin : public RemotePass {
 protected:
  void SetUp() override {
    ::setenv("QIVOSYNC_PLUGIN_TIMEOUT", "1", 1);
    road_.UsePlugin(QIVO_TEST_PLUGIN);
    StartLocation();
  }
  void TearDown() override { ::unsetenv("QIVOSYNC_PLUGIN_TIMEOUT"); }

  // The process id of the plugin process the location calls now.
  [[nodiscard]] int pluginPid() const {
    auto pid = loc_->Plugin().FilterEvent({"remoto", "pid", ""});
    EXPECT_TRUE(pid) << pid.error().message();
    return pid ? std::stoi(*pid) : -1;
  }

  // Whether the process ended and was collected.
  [[nodiscard]] static bool gone(int pid) {
    return WaitUntil([pid] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, 10s);
  }

  // The location stops: its plugin process with it.
  void stopLocation() {
    loc_ = nullptr;
    road_.agent().Locations().Clear();
  }

  [[nodiscard]] nlohmann::json receivedFailure() const {
    return nlohmann::json::parse(statusFile())["received"]["failure"];
  }

  const std::string kPluginDown = std::string("PLUGIN: El plugin ") + QIVO_TEST_PLUGIN;
};

TEST_F(RemotePassSupervisedPlugin, AKilledPluginFailsOneEventAndIsRestartedForTheNext) {
  road_.sim().AddEvent(kOtherSite, ArtEvent("A1", "uno", "pasa"));
  road_.RunRemotePass();
  ASSERT_EQ(loc_->Position().LastId(), 1) << road_.ErrorLog();
  const int first = pluginPid();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(gone(first));

  const std::int64_t id = road_.sim().AddEvent(kOtherSite, ArtEvent("A2", "dos", "pasa"));
  const std::size_t posted = road_.sim().Statuses(road_.cia().ApiKey).size();
  road_.RunRemotePass();
  EXPECT_EQ(loc_->Position().LastId(), 1);
  const std::string description = receivedFailure()["description"];
  EXPECT_TRUE(description.starts_with(kPluginDown + " no respondio a Plugin.FilterEvent: "))
      << description;
  EXPECT_TRUE(description.ends_with("; se detiene y se reinicia eventID: " + std::to_string(id)))
      << description;
  const auto statuses = road_.sim().Statuses(road_.cia().ApiKey);
  ASSERT_EQ(statuses.size(), posted + 1);
  EXPECT_EQ(statuses.back()["received"]["failure"]["description"], description);
  EXPECT_NE(road_.ErrorLog().find("ERROR: " + description + "\n"), std::string::npos);
  // Recorded for the monitoring views: the failed call, the held event and its document.
  const observe::LocationMetrics& metrics = loc_->Metrics();
  const observe::DirectionCounters& remote = metrics.Counters(observe::Direction::kRemote);
  EXPECT_EQ(metrics.Plugin().failures, 1u);
  EXPECT_EQ(metrics.Plugin().restarts, 0u);
  EXPECT_EQ(remote.failed, 1u);
  const auto document = metrics.HeldDocument(observe::Direction::kRemote, id);
  ASSERT_TRUE(document);
  EXPECT_NE(document->find("numart=\"A2\""), std::string::npos) << *document;

  road_.RunRemotePass();
  EXPECT_EQ(loc_->Position().LastId(), id) << road_.ErrorLog();
  EXPECT_EQ(metrics.Plugin().restarts, 1u);
  EXPECT_EQ(metrics.Plugin().failures, 1u);
  EXPECT_EQ(remote.received, 2u);  // the retried event once
  EXPECT_EQ(remote.applied, 2u);
  EXPECT_EQ(remote.failed, 1u);
  EXPECT_EQ(road_.Scalar("SELECT desart FROM arts WHERE numart = 'A2'"), "dos");
  EXPECT_EQ(receivedFailure()["id"], 0);
  const int second = pluginPid();
  EXPECT_NE(second, first);

  stopLocation();
  EXPECT_TRUE(gone(second));
}

TEST_F(RemotePassSupervisedPlugin, AHungPluginIsStoppedAfterTheTimeOutAndTheNextCallGetsAFreshOne) {
  const int first = pluginPid();
  const std::int64_t id = road_.sim().AddEvent(kOtherSite, ArtEvent("A3", "tres", "cuelga"));
  road_.RunRemotePass();
  EXPECT_EQ(loc_->Position().LastId(), 0);
  EXPECT_EQ(receivedFailure()["description"],
            kPluginDown +
                " no respondio a Plugin.FilterEvent en 1 s; se detiene y se reinicia "
                "eventID: " +
                std::to_string(id));
  EXPECT_TRUE(gone(first));

  const int second = pluginPid();
  EXPECT_NE(second, first);
  stopLocation();
  EXPECT_TRUE(gone(second));
}

}  // namespace
}  // namespace qivo::testing

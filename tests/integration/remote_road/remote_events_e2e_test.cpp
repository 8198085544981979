// Events of another site through the agent executable: MySQL and the FoxPro tables, a DBF
// failure that holds the stream until it is fixed, the stock recomputation, a restart, and a
// status file that was damaged.
#include <gtest/gtest.h>

#include <cstdio>

#include "dbf/table/journal.hpp"
#include "remote_road.hpp"
#include "support/temp_folder.hpp"
#include "support/time_zone.hpp"
#include "unit/dbf/dbf_testing.hpp"

namespace qivo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An article number as the FoxPro tables keep it: right-aligned to the column's 20 characters.
std::string aligned(const std::string& numart) {
  return std::string(20 - numart.size(), ' ') + numart;
}

std::string article(const std::string& numart, const std::string& desart) {
  return R"(<action cmd="write" tbl="arts"><dbf fld="NUMART" val=")" + numart +
         R"("></dbf><keys numart=")" + numart + R"("></keys><flds desart=")" + desart +
         R"(" precio1="12.5" activo="1" fecalta="20240301"></flds></action>)";
}

std::string warehouse(const std::string& numart, const std::string& numalm,
                      const std::string& existencia) {
  const std::string value =
      std::string(20 - numart.size(), ' ') + numart + std::string(4 - numalm.size(), ' ') + numalm;
  return R"(<action cmd="write" tbl="multialm"><dbf fld="NUMART+NUMALM" val=")" + value +
         R"("></dbf><keys numart=")" + numart + R"(" numalm=")" + numalm +
         R"("></keys><flds existencia=")" + existencia + R"("></flds></action>)";
}

std::int64_t receivedSuccess(const RemoteRoad& road) {
  const auto status = road.StatusFile(kNorte);
  if (!status.is_object()) return -1;
  return status["received"]["success"]["id"].get<std::int64_t>();
}

// What every run of the agent must leave in both stores after events 10 to 12.
void expectAppliedTenToTwelve(const RemoteRoad& road) {
  EXPECT_EQ(road.Scalar(kNorte,
                        "SELECT CONCAT_WS('|', desart, precio1, existencia) FROM arts "
                        "WHERE numart = 'A10'"),
            "Pinza|12.50|10.0000");
  EXPECT_EQ(road.Scalar(kNorte, "SELECT COUNT(*) FROM multialm"), "2");
  EXPECT_EQ(road.Scalar(kNorte, "SELECT deslin FROM lineas WHERE numlin = 'L1'"), "Herramienta");
  const auto arts = road.DbfRecords(kNorte, "arts");
  ASSERT_TRUE(arts.is_array()) << arts.dump();
  ASSERT_EQ(arts.size(), 1u) << arts.dump();
  EXPECT_EQ(arts[0]["NUMART"], aligned("A10"));
  EXPECT_EQ(arts[0]["DESART"], "Pinza");
  EXPECT_EQ(arts[0]["PRECIO1"], 12.5);
  EXPECT_EQ(arts[0]["EXISTENCIA"], 10.0);
  EXPECT_EQ(arts[0]["ACTIVO"], true);
  EXPECT_EQ(arts[0]["FECALTA"], "2024-03-01");
  const auto multialm = road.DbfRecords(kNorte, "multialm");
  ASSERT_EQ(multialm.size(), 2u) << multialm.dump();
  EXPECT_EQ(multialm[0]["EXISTENCIA"], 4.0);
  EXPECT_EQ(multialm[1]["EXISTENCIA"], 6.0);
  EXPECT_EQ(road.DbfRecords(kNorte, "lineas").size(), 1u);
  // The desktop software finds every record through the tables' indexes: each tag holds what
  // a rebuild from the records would hold.
  for (const char* table : {"arts", "multialm", "lineas"}) {
    ASSERT_TRUE(fs::exists(road.dbf(kNorte) / (std::string(table) + ".cdx"))) << table;
    qivo::dbf::testing::ExpectTagsEqualRebuild(road.dbf(kNorte) / (std::string(table) + ".dbf"),
                                               table);
  }
}

TEST(RemoteEventsE2E, AFailingDbfEventHoldsTheStreamUntilFixedAndRestartsResume) {
  // The agent inherits a zone far from UTC: the processed log must still give the event's own
  // UTC time.
  const TimeZone zone("Asia/Kolkata");
  RemoteRoad road(TestMariaDb(), {kNorte});
  // The other site's events 10, 11 and 12; 11 writes lineas, whose FoxPro table is missing.
  road.sim().SetNextId(10);
  ASSERT_EQ(road.sim().AddEvent(kCentro, RemoteEvent("ALTART", "A10", article("A10", "Pinza"))),
            10);
  ASSERT_EQ(
      road.sim().AddEvent(
          kCentro, RemoteEvent("ALTLIN", "L1",
                               R"(<action cmd="write" tbl="lineas"><dbf fld="NUMLIN" val="L1">)"
                               R"(</dbf><keys numlin="L1"></keys><flds deslin="Herramienta">)"
                               R"(</flds></action>)")),
      11);
  ASSERT_EQ(road.sim().AddEvent(
                kCentro, RemoteEvent("ACTEXIST", "E12",
                                     warehouse("A10", "1", "4") + warehouse("A10", "2", "6"))),
            12);
  fs::remove(road.dbf(kNorte) / "lineas.dbf");
  road.Start();

  // Each pass (every ten seconds) meets 11 again and logs it; the status is posted once.
  ASSERT_TRUE(
      WaitUntil([&] { return Occurrences(road.Logs(".error.log"), "eventID: 11\n") >= 2; }, 40s))
      << road.Console() << road.Logs(".error.log");
  const auto status = road.StatusFile(kNorte);
  EXPECT_EQ(status["received"]["success"]["id"], 10);
  EXPECT_EQ(status["received"]["failure"]["id"], 11);
  const std::string description = status["received"]["failure"]["description"];
  EXPECT_TRUE(description.starts_with("ODBC: ")) << description;
  EXPECT_TRUE(description.ends_with(" eventID: 11")) << description;
  EXPECT_NE(description.find("lineas"), std::string::npos) << description;
  EXPECT_EQ(Occurrences(road.Logs(".error.log"), "ERROR: " + description + "\n"),
            Occurrences(road.Logs(".error.log"), "eventID: 11\n"));
  const auto posted = road.sim().Statuses(kNorte);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]["received"]["failure"]["id"], 11);
  EXPECT_EQ(posted[0]["received"]["failure"]["description"], description);
  // The first pass asked for the events after 0; the next one for those after 10.
  std::size_t afterTen = 0;
  for (const auto& request : road.sim().Requests()) {
    if (request.route == trelvossim::Route::GetEvents &&
        request.target.find("lastid=10") != std::string::npos) {
      ++afterTen;
    }
  }
  EXPECT_GE(afterTen, 1u);
  // 10 is in both stores; 11 reached MySQL (it comes first) but not the tables.
  EXPECT_EQ(road.Scalar(kNorte, "SELECT desart FROM arts WHERE numart = 'A10'"), "Pinza");
  EXPECT_EQ(road.DbfRecords(kNorte, "arts").size(), 1u);
  EXPECT_EQ(road.Scalar(kNorte, "SELECT COUNT(*) FROM multialm"), "0");

  // Fixed: 11 and 12 are applied, the stock summed in both stores, the failure cleared.
  road.MakeTables(kNorte);
  ASSERT_TRUE(WaitUntil([&] { return receivedSuccess(road) == 12; }, 30s)) << road.Console();
  expectAppliedTenToTwelve(road);
  const auto cleared = road.StatusFile(kNorte);
  EXPECT_EQ(cleared["received"]["failure"],
            (nlohmann::json{{"id", 0}, {"datetime", ""}, {"description", ""}}));
  EXPECT_EQ(road.sim().Statuses(kNorte).back()["received"]["failure"]["id"], 0);
  EXPECT_EQ(road.sim().Statuses(kNorte).back()["received"]["success"]["id"], 12);
  const std::string processed = road.Logs(".event.remoto.processed.log");
  for (const char* id : {"10", "11", "12"}) {
    EXPECT_EQ(Occurrences(processed, std::string("| ID: ") + id + " |"), 1u) << processed;
  }
  EXPECT_NE(processed.find("| ID: 12 | TIPOEVENTO: ACTEXIST | REFERENCIA: E12 | GENERADO: "
                           "2024-03-01T10:15:00Z | PROCESADO: "),
            std::string::npos)
      << processed;

  // A restart resumes after received.success.id: only the new event is applied.
  road.Kill();
  ASSERT_EQ(road.sim().AddEvent(kCentro, RemoteEvent("ALTART", "A13", article("A13", "Llave"))),
            13);
  road.sim().ClearRequests();
  road.Start();
  ASSERT_TRUE(WaitUntil([&] { return receivedSuccess(road) == 13; }, 30s)) << road.Console();
  ASSERT_FALSE(road.sim().Requests().empty());
  for (const auto& request : road.sim().Requests()) {
    if (request.route != trelvossim::Route::GetEvents) continue;
    EXPECT_NE(request.target.find("lastid=12"), std::string::npos) << request.target;
    break;
  }
  EXPECT_EQ(Occurrences(road.Logs(".event.remoto.processed.log"), "| ID: 12 |"), 1u);

  // A damaged status file: the stream is read again from the start, and every event the
  // location's database records as applied is only counted: nothing is applied or logged twice.
  road.Kill();
  WriteFile(road.StatusPath(kNorte), "{\"received\": {\"success\": ");
  road.Start();
  ASSERT_TRUE(WaitUntil([&] { return receivedSuccess(road) == 13; }, 30s)) << road.Console();
  EXPECT_EQ(Occurrences(road.Logs(".event.remoto.processed.log"), "| ID: 10 |"), 1u);
  EXPECT_EQ(road.Scalar(kNorte, "SELECT COUNT(*) FROM arts"), "2");
  EXPECT_EQ(road.DbfRecords(kNorte, "arts").size(), 2u);
  EXPECT_EQ(road.Scalar(kNorte, "SELECT COUNT(*) FROM lineas"), "1");
  EXPECT_EQ(road.Scalar(kNorte, "SELECT existencia FROM arts WHERE numart = 'A10'"), "10.0000");
  const auto again = road.DbfRecords(kNorte, "arts");
  EXPECT_EQ(again[0]["EXISTENCIA"], 10.0);
  EXPECT_EQ(road.DbfRecords(kNorte, "multialm").size(), 2u);
  EXPECT_EQ(road.DbfRecords(kNorte, "lineas").size(), 1u);
  bool keptDamaged = false;
  for (const auto& entry : fs::directory_iterator(road.bin() / "status")) {
    keptDamaged = keptDamaged || entry.path().string().find(".damaged-") != std::string::npos;
  }
  EXPECT_TRUE(keptDamaged);
}

// The records a FoxPro table's header counts, read as the desktop software would while the agent
// writes it (0 when it does not read yet).
std::uint32_t recordCount(const fs::path& table) {
  const std::string bytes = ReadFile(table);
  if (bytes.size() < 8) return 0;
  std::uint32_t count = 0;
  for (int i = 7; i >= 4; --i) count = count << 8 | static_cast<unsigned char>(bytes[i]);
  return count;
}

// The agent killed (SIGKILL) in the middle of the DBF writes of a large remote event, then started
// again: the stream goes on by itself, and every event is in the FoxPro tables exactly once
// (no record missing, none twice, every tag equal to a rebuild) and in MySQL.
TEST(RemoteEventsE2E, AnAgentKilledInsideItsDbfWritesGoesOnAndAppliesEveryEventOnce) {
  RemoteRoad road(TestMariaDb(), {kNorte});
  constexpr int kArticles = 400;
  std::string actions;
  for (int n = 1; n <= kArticles; ++n) {
    actions += article("K" + std::to_string(1000 + n), "Articulo " + std::to_string(n));
  }
  road.sim().SetNextId(10);
  ASSERT_EQ(road.sim().AddEvent(kCentro, RemoteEvent("ALTART", "K", actions)), 10);
  ASSERT_EQ(road.sim().AddEvent(kCentro, RemoteEvent("ALTART", "A11", article("A11", "Pinza"))),
            11);
  ASSERT_EQ(road.sim().AddEvent(
                kCentro, RemoteEvent("ACTEXIST", "E12",
                                     warehouse("A11", "1", "4") + warehouse("A11", "2", "6"))),
            12);
  const fs::path arts = road.dbf(kNorte) / "arts.dbf";
  road.Start();
  // Killed once the table has grown by a few records of event 10, long before its last one.
  std::uint32_t atKill = 0;
  ASSERT_TRUE(WaitUntil([&] { return (atKill = recordCount(arts)) >= 20; }, 60s)) << road.Console();
  road.Kill();
  atKill = recordCount(arts);
  ASSERT_LT(atKill, static_cast<std::uint32_t>(kArticles))
      << "the event was written whole before the kill: the test did not cut it";
  EXPECT_LT(receivedSuccess(road), 10);
  const bool cutInAStatement = qivo::dbf::JournalPending(qivo::dbf::JournalPathFor(arts));
  std::printf("killed with %u of the %d records of event 10 in arts.dbf%s\n", atKill, kArticles,
              cutInAStatement ? ", in the middle of a statement (its journal whole)" : "");

  road.Start();
  ASSERT_TRUE(WaitUntil([&] { return receivedSuccess(road) == 12; }, 90s))
      << road.Console() << road.Logs(".error.log");
  const auto records = road.DbfRecords(kNorte, "arts");
  ASSERT_TRUE(records.is_array()) << records.dump();
  std::map<std::string, int> seen;
  for (const auto& record : records) ++seen[record["NUMART"].get<std::string>()];
  EXPECT_EQ(records.size(), static_cast<std::size_t>(kArticles + 1));
  for (int n = 1; n <= kArticles; ++n) {
    EXPECT_EQ(seen[aligned("K" + std::to_string(1000 + n))], 1) << "K" << 1000 + n;
  }
  EXPECT_EQ(seen[aligned("A11")], 1);
  EXPECT_EQ(road.DbfRecords(kNorte, "multialm").size(), 2u);
  for (const char* table : {"arts", "multialm"}) {
    qivo::dbf::testing::ExpectTagsEqualRebuild(road.dbf(kNorte) / (std::string(table) + ".dbf"),
                                               table);
  }
  // The MySQL side of the same events: event 10 ran there again after the restart.
  EXPECT_EQ(road.Scalar(kNorte, "SELECT COUNT(*) FROM arts"), std::to_string(kArticles + 1));
  EXPECT_EQ(road.Scalar(kNorte, "SELECT existencia FROM arts WHERE numart = 'A11'"), "10.0000");
  const std::string processed = road.Logs(".event.remoto.processed.log");
  for (const char* id : {"10", "11", "12"}) {
    EXPECT_EQ(Occurrences(processed, std::string("| ID: ") + id + " |"), 1u) << processed;
  }
  // A statement cut short is completed from its journal when the location starts, and counted.
  const auto metrics = road.Call("GET", "/dovrel/v1/metrics");
  ASSERT_TRUE(metrics) << road.Console();
  const std::string recoveries = "qivosync_dbf_journal_recoveries_total{location=\"" +
                                 road.name(kNorte) + "\"} " + (cutInAStatement ? "1" : "0");
  EXPECT_NE(metrics->body.find(recoveries), std::string::npos) << recoveries << "\n"
                                                               << metrics->body;
  EXPECT_NE(metrics->body.find("qivosync_dbf_index_rebuilds_total{location=\"" + road.name(kNorte) +
                               "\"} 0"),
            std::string::npos);
}

}  // namespace
}  // namespace qivo::testing

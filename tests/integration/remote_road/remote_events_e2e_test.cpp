// Events of another site through the agent executable: MySQL and the FoxPro tables, a DBF
// failure that holds the stream until it is fixed, the stock recomputation, a restart, and a
// status file that was damaged.
#include <gtest/gtest.h>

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

std::string remoteEvent(const std::string& type, const std::string& ref,
                        const std::string& actions) {
  return R"(<event dev="CAJA1" usr="7" time="20240301101500" loc="1" ref=")" + ref + R"(" type=")" +
         type + R"(" src=")" + ref + R"(" version="1">)" + actions + "</event>";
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
  ASSERT_EQ(road.sim().AddEvent(kCentro, remoteEvent("ALTART", "A10", article("A10", "Pinza"))),
            10);
  ASSERT_EQ(
      road.sim().AddEvent(
          kCentro, remoteEvent("ALTLIN", "L1",
                               R"(<action cmd="write" tbl="lineas"><dbf fld="NUMLIN" val="L1">)"
                               R"(</dbf><keys numlin="L1"></keys><flds deslin="Herramienta">)"
                               R"(</flds></action>)")),
      11);
  ASSERT_EQ(road.sim().AddEvent(
                kCentro, remoteEvent("ACTEXIST", "E12",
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
  ASSERT_EQ(road.sim().AddEvent(kCentro, remoteEvent("ALTART", "A13", article("A13", "Llave"))),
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

}  // namespace
}  // namespace qivo::testing

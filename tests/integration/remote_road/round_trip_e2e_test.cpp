// Two sites of one company in one agent: an event posted at one site reaches the other site's
// MySQL database and FoxPro tables through the central service; a hostile event from the
// service is refused and leaves the tables as they were.
#include <gtest/gtest.h>

#include "remote_road.hpp"
#include "support/temp_folder.hpp"

namespace qivo::testing {
namespace {

using namespace std::chrono_literals;

std::int64_t receivedSuccess(const RemoteRoad& road, const std::string& apiKey) {
  const auto status = road.StatusFile(apiKey);
  if (!status.is_object()) return -1;
  return status["received"]["success"]["id"].get<std::int64_t>();
}

TEST(RemoteRoundTripE2E, AnEventPostedAtOneSiteReachesTheOtherSitesTables) {
  RemoteRoad road(TestMariaDb(), {kCentro, kNorte});
  road.Start();
  const std::string event =
      R"(<event dev="CAJA2" usr="15" time="20240115093000" loc="3" ref="V-R1" type="ALTART" )"
      R"(src="R1" version="1"><action cmd="write" tbl="arts"><dbf fld="NUMART" val="R1"></dbf>)"
      R"(<keys numart="R1"></keys><flds desart="Llave española" precio1="99.5" iva="1" )"
      R"(activo="0" fecalta="20240115" marca="Truper"></flds></action></event>)";
  auto reply = road.Post(kCentro, event);
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 201) << reply->body;

  // Sent by the centre, served to the north, applied there by its next remote pass.
  ASSERT_TRUE(WaitUntil([&] { return receivedSuccess(road, kNorte) > 0; }, 40s)) << road.Console();
  const std::string mysql =
      "SELECT CONCAT_WS('|', numart, desart, precio1, iva, activo, fecalta, marca) FROM arts";
  EXPECT_EQ(road.Scalar(kCentro, mysql), "R1|Llave española|99.50|1|0|2024-01-15|Truper");
  EXPECT_EQ(road.Scalar(kNorte, mysql), "R1|Llave española|99.50|1|0|2024-01-15|Truper");
  const auto north = road.DbfRecords(kNorte, "arts");
  ASSERT_TRUE(north.is_array()) << north.dump();
  ASSERT_EQ(north.size(), 1u) << north.dump();
  EXPECT_EQ(north[0]["NUMART"], std::string(18, ' ') + "R1");
  EXPECT_EQ(north[0]["DESART"], "Llave española");
  EXPECT_EQ(north[0]["PRECIO1"], 99.5);
  EXPECT_EQ(north[0]["IVA"], 1);
  EXPECT_EQ(north[0]["ACTIVO"], false);
  EXPECT_EQ(north[0]["FECALTA"], "2024-01-15");
  EXPECT_EQ(north[0]["MARCA"], "Truper");
  // The site that made the change never gets it back into its own tables.
  EXPECT_EQ(road.DbfRecords(kCentro, "arts").size(), 0u);
  EXPECT_EQ(receivedSuccess(road, kCentro), 0);

  // An event from the service whose dbf expression would widen the statement: refused, held,
  // and not one byte of the north's tables changes.
  const auto before = FolderSnapshot(road.dbf(kNorte));
  const std::int64_t hostile = road.sim().AddEvent(
      kCentro,
      R"(<event dev="X" usr="1" time="20240115093000" loc="3" ref="H" type="BAJA" src="H" )"
      R"(version="1"><action cmd="write" tbl="arts"><dbf fld="NUMART OR .T. OR NUMART" )"
      R"(val="R1"></dbf><keys numart="R1"></keys><flds desart="Llave española"></flds>)"
      R"(</action></event>)");
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto status = road.StatusFile(kNorte);
        return status.is_object() && status["received"]["failure"]["id"] == hostile;
      },
      30s))
      << road.Console();
  EXPECT_EQ(road.StatusFile(kNorte)["received"]["failure"]["description"],
            "ODBC: La expresion dbf 'NUMART OR .T. OR NUMART' de la tabla 'arts' no es valida: "
            "solo se aceptan nombres de columna (letras, digitos y guion bajo) unidos por '+' "
            "eventID: " +
                std::to_string(hostile));
  EXPECT_EQ(FolderSnapshot(road.dbf(kNorte)), before);
}

}  // namespace
}  // namespace qivo::testing

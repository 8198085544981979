// Starting a location against the test MariaDB server and the simulator of the central service.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/locations.hpp"
#include "dbschema/cfditable.hpp"
#include "road_fixture.hpp"

namespace qivo::testing {
namespace {

TEST(StartLocation, AMissingDbfFolderFailsAtOnceLeavingNothing) {
  RoadFixture road;
  app::CIA cia = road.cia();
  cia.DirDBF = (road.root() / "nowhere").string();
  auto started = road.StartLocation(cia);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(),
            "El directorio de la ubicacion no existe o no es accesible: " + cia.DirDBF);
  EXPECT_FALSE(std::filesystem::exists(road.root() / "status" / (cia.Name + ".json")));
  EXPECT_TRUE(road.sim().Requests().empty());
  EXPECT_EQ(road.agent().Locations().Size(), 0u);
  EXPECT_NE(road.ErrorLog().find(started.error().message()), std::string::npos);
}

TEST(StartLocation, ANameThatCouldReachAnotherFolderIsRefusedBeforeAnythingIsMade) {
  RoadFixture road;
  const std::vector<std::string> names = {"../fuera", "a/b", "..", ".", "", std::string("a\0b", 3),
                                          "a\\b"};
  for (const std::string& name : names) {
    app::CIA cia = road.cia();
    cia.Name = name;
    auto started = road.StartLocation(cia);
    ASSERT_FALSE(started) << name;
    EXPECT_EQ(started.error().message().rfind("El nombre de la ubicacion \"", 0), 0u)
        << started.error().message();
  }
  EXPECT_FALSE(std::filesystem::exists(road.root() / "fuera.json"));
  EXPECT_TRUE(std::filesystem::is_empty(road.root() / "status"));
  EXPECT_TRUE(road.sim().Requests().empty());
  EXPECT_EQ(road.agent().Locations().Size(), 0u);
}

TEST(StartLocation, BuildsTheDatabaseAndRegistersTheLocation) {
  RoadFixture road;
  // A status file from an earlier run gives the remote stream's position.
  WriteFile(road.root() / "status" / (road.cia().Name + ".json"),
            R"({"received":{"success":{"id":1523,"datetime":""}}})");
  const std::vector<std::string> months = dbschema::GenerateDates();
  for (std::size_t i = 2; i < months.size(); ++i) {
    WriteFile(road.dbf() / ("cfdi" + months[i] + ".dbf"), "");
  }

  auto loc = road.Start();
  ASSERT_NE(loc, nullptr);
  EXPECT_EQ(loc->Name(), road.cia().Name);
  EXPECT_EQ(loc->Position().LastId(), 1523);
  EXPECT_EQ(loc->Central().ApiHost, road.sim().Url());
  EXPECT_EQ(loc->Dbf().DirDBF, road.dbf().string());
  EXPECT_EQ(loc->Dbf().MapTables, loc->MySql().MapTables);
  EXPECT_TRUE(loc->MySql().CheckDataInSchema);
  // The queue and the applier share one pool: one connection budget for the location.
  ASSERT_NE(loc->Queue().DB, nullptr);
  EXPECT_EQ(loc->Queue().DB, loc->MySql().DB);
  ASSERT_TRUE(loc->MySql().MapTables->contains("cfdi" + months.back()));
  EXPECT_TRUE(loc->MySql().MapTables->at("arts").contains("marca"));  // from the custom schema
  EXPECT_EQ(loc->PluginPath(), "");
  EXPECT_FALSE(loc->LocalBusy().IsSet() || loc->SendBusy().IsSet() || loc->RemoteBusy().IsSet());
  EXPECT_EQ(
      road.Scalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()"),
      "9");

  // Only the two missing months were made, oldest first, by the program in the agent's folder.
  const std::vector<std::string> expected = {road.dbf().string() + " " + months[0],
                                             road.dbf().string() + " " + months[1]};
  EXPECT_EQ(road.ProgramCalls(), expected);
  EXPECT_TRUE(std::filesystem::exists(road.dbf() / ("cfdi" + months[0] + ".dbf")));

  // With every month there, a second start runs nothing, purges finished queue rows and replaces
  // the registered record.
  road.Exec(
      "INSERT INTO eventosv2 (xml, processed, sent) VALUES "
      "('a',1,1),('b',1,0),('c',0,1),('d',0,0)");
  auto again = road.Start();
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, loc);
  EXPECT_EQ(road.ProgramCalls().size(), 2u);
  EXPECT_EQ(road.Scalar("SELECT GROUP_CONCAT(xml ORDER BY id) FROM eventosv2"), "b,c,d");
  EXPECT_EQ(road.agent().Locations().Size(), 1u);
}

TEST(StartLocation, AMonthTableThatCannotBeMadeLeavesTheLocationRegistered) {
  RoadFixture road;
  ::setenv("ZULTARIN_EXIT", "3", 1);
  auto started = road.StartLocation(road.cia());
  ::unsetenv("ZULTARIN_EXIT");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "Falla al crear table cfdiaamm: exit status 3");
  EXPECT_NE(road.agent().Locations().Find(road.cia().ApiKey), nullptr);
  EXPECT_EQ(road.ProgramCalls().size(), 1u);  // the first missing month stops the rest

  // Neither in the agent's folder nor on the search path: the start says so.
  std::filesystem::remove(road.root() / "zultarin.exe");
  auto missing = road.StartLocation(road.cia());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message().rfind("Falla al crear table cfdiaamm: ", 0), 0u);
  EXPECT_NE(missing.error().message().find("zultarin.exe"), std::string::npos)
      << missing.error().message();
}

TEST(StartLocation, EachStepFailsWithItsMessage) {
  RoadFixture road;
  road.CreateAllCfdiFiles();
  struct Case {
    trelvossim::Route route;
    std::string message;
  };
  const Case cases[] = {
      {trelvossim::Route::SchemaBase,
       "Falla al obtener el esquema base: No es posible obtener el esquema qivo base, Codigo: 500"},
      {trelvossim::Route::SchemaCustom,
       "Falla al obtener el esquema custon: No es posible obtener el esquema custom"},
  };
  for (const Case& c : cases) {
    road.sim().ClearFaults();
    road.sim().SetFault(c.route, StatusFault(500));
    auto started = road.StartLocation(road.cia());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(), c.message);
    // A location that never started leaves no status file.
    EXPECT_FALSE(std::filesystem::exists(road.root() / "status" / (road.cia().Name + ".json")));
  }
  road.sim().ClearFaults();
  road.sim().SetSchemaCustom(
      R"({"tables":[{"name":"mala","columns":[{"field":"a","type":"nosuchtype"}]}]})");
  auto badCustom = road.StartLocation(road.cia());
  ASSERT_FALSE(badCustom);
  EXPECT_EQ(badCustom.error().message().rfind("Falla al executar el esquema custom: Error ", 0), 0u)
      << badCustom.error().message();
  road.sim().SetSchemaCustom(R"({"tables":[]})");
  road.sim().SetSchemaBase(
      R"({"tables":[{"name":"otra","columns":[{"field":"a","type":"int"}]}]})");
  auto noCfdi = road.StartLocation(road.cia());
  ASSERT_FALSE(noCfdi);
  EXPECT_EQ(
      noCfdi.error().message(),
      "Falla al executar el cargar esquemas en memoria: La tabla de cfdi no se encuentra en el "
      "esquema");
  EXPECT_EQ(road.agent().Locations().Size(), 0u);
}

}  // namespace
}  // namespace qivo::testing

// Registering, replacing and removing locations: config.json and the registry change together,
// or not at all.
#include "app/registration.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "dbschema/cfditable.hpp"
#include "location/location.hpp"
#include "road_fixture.hpp"
#include "support/child_process.hpp"
#include "utils/lower_case.hpp"

namespace qivo::testing {
namespace {

using ::testing::HasSubstr;

// Replaces the `cias` member of the fixture's config.json (nullopt: no member) and reads the
// file again, as a restarted agent would.
void ReopenWithCias(RoadFixture& road, const std::optional<nlohmann::json>& cias) {
  nlohmann::json file = nlohmann::json::parse(ReadFile("config.json"));
  file.erase("cias");
  if (cias) file["cias"] = *cias;
  WriteFile("config.json", file.dump(2));
  auto opened = road.agent().Configuration().Open();
  ASSERT_TRUE(opened) << opened.error().message();
}

nlohmann::json FileCias() { return nlohmann::json::parse(ReadFile("config.json")).at("cias"); }

TEST(Registration, HandWrittenEntriesSurviveAnAddAndAKeyGoesWithAllItsEntries) {
  RoadFixture road;
  road.CreateAllCfdiFiles();
  const nlohmann::json handWritten = {
      {"ApiKey", "dup"}, {"Name", "SUC01"}, {"DirDBF", "C:\\sucursal"}, {"Nota", "a mano"}};
  const nlohmann::json other = {{"apikey", "otra"}, {"name", "SUC02"}};
  const nlohmann::json sameKeyAgain = {{"APIKEY", "dup"}, {"name", "SUC03"}};
  ReopenWithCias(road, nlohmann::json::array({handWritten, other, sameKeyAgain}));

  auto created = road.agent().Registration().Create(road.cia());
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_TRUE(*created);
  const nlohmann::json added = {{"apihost", road.cia().ApiHost},
                                {"apikey", road.cia().ApiKey},
                                {"dirdbf", road.cia().DirDBF},
                                {"name", road.cia().Name},
                                {"plugin", ""}};
  EXPECT_EQ(FileCias(), nlohmann::json::array({handWritten, other, sameKeyAgain, added}));
  EXPECT_EQ(road.agent().Configuration().Current().CIAS.size(), 4u);
  const auto loc = road.agent().Locations().Find(road.cia().ApiKey);
  ASSERT_NE(loc, nullptr);

  // A registered key is not started or saved again.
  const std::string before = ReadFile("config.json");
  auto again = road.agent().Registration().Create(road.cia());
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(ReadFile("config.json"), before);
  EXPECT_EQ(road.agent().Locations().Find(road.cia().ApiKey), loc);

  // Every entry of a key goes, however its member is spelled; the rest keep their order.
  app::CIA dup;
  dup.ApiKey = "dup";
  ASSERT_TRUE(road.agent().Registration().Remove(dup.ApiKey));
  EXPECT_EQ(FileCias(), nlohmann::json::array({other, added}));
  EXPECT_EQ(road.agent().Configuration().Current().CIAS.size(), 2u);

  // A key in no entry: the same entries are written back, the registry stays.
  app::CIA absent;
  absent.ApiKey = "DUP";
  ASSERT_TRUE(road.agent().Registration().Remove(absent.ApiKey));
  EXPECT_EQ(FileCias(), nlohmann::json::array({other, added}));
  EXPECT_EQ(road.agent().Locations().Size(), 1u);

  ASSERT_TRUE(road.agent().Registration().Remove(road.cia().ApiKey));
  EXPECT_EQ(FileCias(), nlohmann::json::array({other}));
  EXPECT_EQ(road.agent().Locations().Find(road.cia().ApiKey), nullptr);
  // The location's database and status file stay.
  EXPECT_TRUE(std::filesystem::exists(road.root() / "status" / (road.cia().Name + ".json")));
  EXPECT_EQ(loc->MySql().DB->QueryRow("SELECT COUNT(*) FROM eventosv2").has_value(), true);
}

TEST(Registration, AFileWithoutAListOfLocationsRefusesEveryChangeBeforeStartingAnything) {
  RoadFixture road;
  road.CreateAllCfdiFiles();
  for (const std::optional<nlohmann::json>& cias :
       {std::optional<nlohmann::json>(), std::optional<nlohmann::json>(nullptr)}) {
    ReopenWithCias(road, cias);
    const std::string before = ReadFile("config.json");
    auto created = road.agent().Registration().Create(road.cia());
    ASSERT_FALSE(created);
    EXPECT_THAT(created.error().message(), HasSubstr("'cias'"));
    auto removed = road.agent().Registration().Remove(road.cia().ApiKey);
    ASSERT_FALSE(removed);
    EXPECT_THAT(removed.error().message(), HasSubstr("'cias'"));
    auto updated = road.agent().Registration().Update(road.cia());
    ASSERT_FALSE(updated);
    EXPECT_EQ(ReadFile("config.json"), before);
    EXPECT_EQ(road.agent().Locations().Size(), 0u);
    EXPECT_TRUE(road.sim().Requests().empty());
    EXPECT_THAT(road.ErrorLog(), HasSubstr(created.error().message()));
  }
}

TEST(Registration, AReplacementThatCannotStartLeavesThePreviousLocationWorking) {
  RoadFixture road;
  road.CreateAllCfdiFiles();
  const nlohmann::json first = {{"apikey", "otra"}, {"name", "SUC02"}};
  ReopenWithCias(road, nlohmann::json::array({first}));
  ASSERT_TRUE(road.agent().Registration().Create(road.cia()));
  const auto loc = road.agent().Locations().Find(road.cia().ApiKey);
  ASSERT_NE(loc, nullptr);
  const std::string before = ReadFile("config.json");

  app::CIA typo = road.cia();
  typo.DirDBF = (road.root() / "no-existe").string();
  auto updated = road.agent().Registration().Update(typo);
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().message(),
            "El directorio de la ubicacion no existe o no es accesible: " + typo.DirDBF);
  EXPECT_EQ(ReadFile("config.json"), before);
  EXPECT_EQ(road.agent().Configuration().Current().CIAS.size(), 2u);
  EXPECT_EQ(road.agent().Locations().Find(road.cia().ApiKey), loc);
  EXPECT_TRUE(loc->Queue().InsertEvent(ArtEvent("A1", "sigue")).has_value());

  // A start that fails after registering (a monthly table that cannot be made) is undone too.
  const auto months = dbschema::GenerateDates();
  std::filesystem::remove(road.dbf() / ("cfdi" + months.back() + ".dbf"));
  ::setenv("ZULTARIN_EXIT", "3", 1);
  auto late = road.agent().Registration().Update(road.cia());
  ::unsetenv("ZULTARIN_EXIT");
  ASSERT_FALSE(late);
  EXPECT_EQ(ReadFile("config.json"), before);
  EXPECT_EQ(road.agent().Locations().Find(road.cia().ApiKey), loc);

  // The same change with the folder right replaces the entry at the end of the list.
  road.CreateAllCfdiFiles();
  app::CIA moved = road.cia();
  std::filesystem::create_directory(road.root() / "dbf2");
  moved.DirDBF = (road.root() / "dbf2").string();
  for (const auto& month : months) WriteFile(road.root() / "dbf2" / ("cfdi" + month + ".dbf"), "");
  ASSERT_TRUE(road.agent().Registration().Update(moved));
  const auto replaced = road.agent().Locations().Find(road.cia().ApiKey);
  ASSERT_NE(replaced, nullptr);
  EXPECT_NE(replaced, loc);
  EXPECT_EQ(replaced->Dbf().DirDBF, moved.DirDBF);
  ASSERT_EQ(FileCias().size(), 2u);
  EXPECT_EQ(FileCias()[0], first);
  EXPECT_EQ(FileCias()[1].at("dirdbf"), moved.DirDBF);
}

// A name stored with an upper-case Ñ (as names were once formed) is kept when a change forms
// the same name in lower case: the location keeps its database and status file.
TEST(Registration, AReplacementKeepsAStoredNameThatDiffersOnlyInLetterCase) {
  RoadFixture road;
  road.CreateAllCfdiFiles();
  app::CIA stored = road.cia();
  stored.Name = "\xC3\x91" + road.cia().Name;
  ASSERT_TRUE(road.agent().Registration().Create(stored));
  app::CIA formed = stored;
  formed.Name = utils::LowerCaseLatin(stored.Name);
  ASSERT_NE(formed.Name, stored.Name);
  auto updated = road.agent().Registration().Update(formed);
  const auto loc = road.agent().Locations().Find(road.cia().ApiKey);
  ASSERT_NE(loc, nullptr);
  EXPECT_TRUE(updated) << updated.error().message();
  EXPECT_EQ(loc->Name(), stored.Name);
  EXPECT_EQ(FileCias().back().at("name"), stored.Name);
  for (const auto& name : {stored.Name, formed.Name}) {
    (void)loc->MySql().DB->Exec("DROP DATABASE IF EXISTS `" + name + "`");
  }
}

// A change of a location never leaves a moment without it, nor two records at work: the previous
// record serves until the new one is registered, the file holds one entry of the key at every
// moment (it is written once), and the new record takes over only once the previous record's
// pass has ended; the previous record runs no pass again.
TEST(Registration, AReplacementTakesOverWithoutAGapAndWithoutASecondRecordAtWork) {
  using namespace std::chrono_literals;
  RoadFixture road;
  road.CreateAllCfdiFiles();
  ASSERT_TRUE(road.agent().Registration().Create(road.cia()));
  const std::string key = road.cia().ApiKey;
  const auto previous = road.agent().Locations().Find(key);
  ASSERT_NE(previous, nullptr);
  ASSERT_TRUE(previous->RemoteBusy().TryAcquire());  // a remote pass of it is under way

  app::CIA moved = road.cia();
  std::filesystem::create_directory(road.root() / "dbf2");
  moved.DirDBF = (road.root() / "dbf2").string();
  for (const auto& month : dbschema::GenerateDates()) {
    WriteFile(road.root() / "dbf2" / ("cfdi" + month + ".dbf"), "");
  }
  const auto entriesOfKey = [&] {
    const auto file = nlohmann::json::parse(ReadFile("config.json"), nullptr, false);
    int found = 0;
    if (file.is_object()) {
      for (const auto& entry : file.value("cias", nlohmann::json::array())) {
        if (entry.value("apikey", "") == key) ++found;
      }
    }
    return found;
  };
  std::atomic<bool> watching{true};
  std::atomic<int> unregistered{0};
  std::atomic<int> fileWithoutOne{0};
  std::thread watcher([&] {
    while (watching) {
      if (road.agent().Locations().Find(key) == nullptr) ++unregistered;
      if (entriesOfKey() != 1) ++fileWithoutOne;
      std::this_thread::sleep_for(1ms);
    }
  });
  auto update =
      std::async(std::launch::async, [&] { return road.agent().Registration().Update(moved); });

  // The new entry is written once the replacement is ready; the pass still runs, so the
  // previous record still serves and the change waits.
  const bool written = WaitUntil(
      [&] {
        const nlohmann::json cias = FileCias();
        return !cias.empty() && cias.back().value("dirdbf", "") == moved.DirDBF;
      },
      30s);
  EXPECT_TRUE(written);
  EXPECT_EQ(road.agent().Locations().Find(key), previous);
  EXPECT_EQ(update.wait_for(300ms), std::future_status::timeout);
  previous->RemoteBusy().Release();  // the pass ends
  const auto updated = update.get();
  watching = false;
  watcher.join();
  ASSERT_TRUE(updated) << updated.error().message();

  const auto replaced = road.agent().Locations().Find(key);
  ASSERT_NE(replaced, nullptr);
  EXPECT_NE(replaced, previous);
  EXPECT_EQ(replaced->Dbf().DirDBF, moved.DirDBF);
  EXPECT_EQ(unregistered, 0) << "posts would have been refused with Ubicacion no existe";
  EXPECT_EQ(fileWithoutOne, 0) << "a stop then would have lost the location or doubled it";
  EXPECT_FALSE(previous->RemoteBusy().TryAcquire()) << "the previous record may run again";
  EXPECT_FALSE(previous->LocalBusy().TryAcquire());
  EXPECT_FALSE(previous->SendBusy().TryAcquire());
  ASSERT_TRUE(replaced->RemoteBusy().TryAcquire());
  replaced->RemoteBusy().Release();
  EXPECT_TRUE(replaced->Queue().InsertEvent(ArtEvent("A2", "nuevo")).has_value());
}

}  // namespace
}  // namespace qivo::testing

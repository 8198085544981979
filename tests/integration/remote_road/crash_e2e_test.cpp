// The agent executable killed at random moments of its passes, again and again, with events of
// another site (one of 20,000 rows, plain inserts that a second run would add again, stock
// recomputations) and local events posted meanwhile; then, in a second run, also losing what a
// power cut can take from the status file before each restart. After the last start every event
// is in MySQL and in the FoxPro tables exactly once, no stream is held, and the central service
// has every local event.
//
// CI runs a few rounds with a fixed seed; QIVO_CRASH_ROUNDS=50 (and QIVO_CRASH_SEED) give the
// long run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <thread>

#include "remote_road.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

namespace qivo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kBigRows = 20000;
constexpr int kPlainInserts = 8;
constexpr int kStockEvents = 8;

int fromEnvironment(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

std::string article(const std::string& numart, const std::string& desart) {
  return R"(<action cmd="write" tbl="arts"><dbf fld="NUMART" val=")" + numart +
         R"("></dbf><keys numart=")" + numart + R"("></keys><flds desart=")" + desart +
         R"("></flds></action>)";
}

std::string sale(const std::string& folio) {
  return R"(<action cmd="write" tbl="ventas"><flds folio=")" + folio + R"("></flds></action>)";
}

std::string stock(const std::string& numart, int existencia) {
  const std::string value = std::string(20 - numart.size(), ' ') + numart + "   1";
  return R"(<action cmd="write" tbl="multialm"><dbf fld="NUMART+NUMALM" val=")" + value +
         R"("></dbf><keys numart=")" + numart + R"(" numalm="1"></keys><flds existencia=")" +
         std::to_string(existencia) + R"("></flds></action>)";
}

// The remote events of the run, in the central service's order; returns the id of the last.
std::int64_t addRemoteEvents(trelvossim::TrelvosSim& sim) {
  std::string rows;
  for (int n = 1; n <= kBigRows; ++n) rows += article("G" + std::to_string(n), "grande");
  std::int64_t last = 0;
  for (int n = 1; n <= kPlainInserts; ++n) {
    const std::string folio = "F" + std::to_string(n);
    // Two appends in one event: the second must not double the first.
    last =
        sim.AddEvent(kCentro, RemoteEvent("VENTA", folio, sale(folio + "a") + sale(folio + "b")));
    if (n == kPlainInserts / 2) last = sim.AddEvent(kCentro, RemoteEvent("ALTART", "G", rows));
  }
  for (int n = 1; n <= kStockEvents; ++n) {
    const std::string numart = "S" + std::to_string(n);
    last = sim.AddEvent(kCentro, RemoteEvent("ACTEXIST", numart,
                                             article(numart, "existencia") + stock(numart, n * 3)));
  }
  return last;
}

// Kills the agent at random moments of its passes `rounds` times; `beforeRestart` runs after each
// kill. The remote pass starts with the first tick, ten seconds after the start, and works for
// some seconds on the large event; local events are posted just before the kill, so that the
// local pass the intake starts is cut short too.
void killAtRandom(RemoteRoad& road, int rounds, std::vector<std::string>& posted,
                  const std::function<void()>& beforeRestart) {
  std::mt19937 random(static_cast<unsigned>(fromEnvironment("QIVO_CRASH_SEED", 29)));
  std::uniform_int_distribution<int> lifetime(10000, 16000);
  std::uniform_int_distribution<int> afterPosts(0, 40);
  for (int round = 0; round < rounds; ++round) {
    road.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(lifetime(random)));
    for (int i = 0; i < 3; ++i) {
      const std::string numart = "L" + std::to_string(posted.size() + 1);
      auto answer = road.Post(kNorte, ArticleEvent(numart, "local"));
      if (answer && answer->status == 201) posted.push_back(numart);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(afterPosts(random)));
    road.Kill();
    beforeRestart();
  }
}

void expectEverythingOnce(RemoteRoad& road, std::int64_t last,
                          const std::vector<std::string>& posted) {
  road.Start();
  const auto received = [&] {
    const auto status = road.StatusFile(kNorte);
    return status.is_object() ? status["received"]["success"]["id"].get<std::int64_t>() : -1;
  };
  const std::string localCount = std::to_string(posted.size());
  // A start purges the events applied and sent: what is left must be none.
  ASSERT_TRUE(WaitUntil(
      [&] {
        return received() == last &&
               road.Scalar(kNorte,
                           "SELECT COUNT(*) FROM eventosv2 WHERE processed = 0 OR "
                           "sent = 0") == "0" &&
               road.Scalar(kNorte, "SELECT COUNT(*) FROM arts WHERE numart LIKE 'L%'") ==
                   localCount;
      },
      120s))
      << road.Console() << road.Logs(".error.log");
  const auto status = road.StatusFile(kNorte);
  EXPECT_EQ(status["received"]["failure"]["id"], 0) << status.dump();
  EXPECT_EQ(status["sent"]["failure"]["id"], 0) << status.dump();

  // MySQL: every row once (a plain insert run twice would have held the stream on its key).
  EXPECT_EQ(road.Scalar(kNorte, "SELECT COUNT(*) FROM arts WHERE numart LIKE 'G%'"),
            std::to_string(kBigRows));
  EXPECT_EQ(road.Scalar(kNorte, "SELECT COUNT(*) FROM ventas"), std::to_string(2 * kPlainInserts));
  EXPECT_EQ(road.Scalar(kNorte, "SELECT COUNT(*) FROM arts WHERE numart LIKE 'L%'"), localCount);
  for (int n = 1; n <= kStockEvents; ++n) {
    EXPECT_EQ(road.Scalar(kNorte, "SELECT existencia = " + std::to_string(n * 3) +
                                      " FROM arts WHERE numart = 'S" + std::to_string(n) + "'"),
              "1");
  }

  // The FoxPro tables: every record once.
  const auto ventas = road.DbfRecords(kNorte, "ventas");
  ASSERT_TRUE(ventas.is_array()) << ventas.dump();
  std::multiset<std::string> folios;
  for (const auto& record : ventas) {
    std::string folio = record["FOLIO"].get<std::string>();  // right-aligned, as its schema says
    folio.erase(0, folio.find_first_not_of(' '));
    folios.insert(folio);
  }
  EXPECT_EQ(folios.size(), static_cast<std::size_t>(2 * kPlainInserts));
  for (int n = 1; n <= kPlainInserts; ++n) {
    for (const char* half : {"a", "b"}) {
      EXPECT_EQ(folios.count("F" + std::to_string(n) + half), 1u) << n << half;
    }
  }
  const auto arts = road.DbfRecords(kNorte, "arts");
  ASSERT_TRUE(arts.is_array());
  std::multiset<std::string> numarts;
  for (const auto& record : arts) {
    std::string numart = record["NUMART"].get<std::string>();
    numart.erase(0, numart.find_first_not_of(' '));
    numarts.insert(numart);
  }
  std::size_t big = 0;
  for (const auto& numart : numarts) {
    if (numart.starts_with("G")) ++big;
    EXPECT_EQ(numarts.count(numart), 1u) << numart;
  }
  EXPECT_EQ(big, static_cast<std::size_t>(kBigRows));
  for (int n = 1; n <= kStockEvents; ++n) {
    const std::string numart = "S" + std::to_string(n);
    bool found = false;
    for (const auto& record : arts) {
      std::string key = record["NUMART"].get<std::string>();
      key.erase(0, key.find_first_not_of(' '));
      if (key != numart) continue;
      found = true;
      EXPECT_DOUBLE_EQ(record["EXISTENCIA"].get<double>(), n * 3.0) << numart;
    }
    EXPECT_TRUE(found) << numart;
  }

  // The central service has every local event (at least once: one sent just before a kill may
  // come again).
  std::set<std::string> sent;
  for (const auto& event : road.sim().Events()) {
    if (event.origin == kNorte) sent.insert(event.info);
  }
  for (const auto& numart : posted) {
    EXPECT_EQ(sent.count(ArticleEvent(numart, "local")), 1u) << numart;
  }
}

TEST(AgentCrashE2E, KilledAtRandomMomentsEveryEventIsAppliedOnce) {
  RemoteRoad road(TestMariaDb(), {kNorte});
  const std::int64_t last = addRemoteEvents(road.sim());
  std::vector<std::string> posted;
  killAtRandom(road, fromEnvironment("QIVO_CRASH_ROUNDS", 5), posted, [] {});
  expectEverythingOnce(road, last, posted);
}

// A power cut takes back what was not synced. The status file is synced once per page and per
// batch, so before each restart it is put back as it was at the start of the round (never newer
// than its last sync), and in every third round it is lost altogether: the stream is read again
// from the start and every event already applied is skipped.
TEST(AgentCrashE2E, APowerCutTakingTheStatusFileBackLosesAndDoublesNothing) {
  RemoteRoad road(TestMariaDb(), {kNorte});
  const std::int64_t last = addRemoteEvents(road.sim());
  std::vector<std::string> posted;
  const fs::path file = road.StatusPath(kNorte);
  std::string synced = fs::exists(file) ? ReadFile(file) : "";
  int round = 0;
  killAtRandom(road, fromEnvironment("QIVO_CRASH_ROUNDS", 4), posted, [&] {
    const std::string now = fs::exists(file) ? ReadFile(file) : "";
    if (++round % 3 == 0 || synced.empty()) {
      fs::remove(file);
    } else {
      WriteFile(file, synced);
    }
    synced = now;
  });
  expectEverythingOnce(road, last, posted);
}

}  // namespace
}  // namespace qivo::testing

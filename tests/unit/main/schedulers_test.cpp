#include "main/schedulers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "platform/local_time.hpp"
#include "support/child_process.hpp"
#include "utils/background.hpp"

namespace qivo::main {
namespace {

using namespace std::chrono_literals;

TEST(Schedulers, TicksStartPassesForEveryKeyAndBusyPassesAreSkipped) {
  std::mutex mutex;
  std::map<std::string, int> remote;
  std::vector<std::string> localOrder;
  std::atomic<int> housekeeping{0};
  std::atomic<int> slowStarted{0};
  utils::BusyFlag slowFlag;
  utils::TaskGroup group;

  // Two locations, told apart by their names.
  std::vector<ScheduledWork::Record> locations;
  for (const char* name : {"k1", "k2"}) {
    locations.push_back(std::make_shared<location::Location>(name));
  }
  ScheduledWork work;
  work.locations = [&] { return locations; };
  work.remotePass = [&](const ScheduledWork::Record& loc) {
    std::lock_guard lock(mutex);
    ++remote[loc->Name()];
  };
  // The local pass of k1 takes 5 periods: the ticks in between must not start another.
  work.localPass = [&](const ScheduledWork::Record& loc) {
    const std::string& key = loc->Name();
    {
      std::lock_guard lock(mutex);
      localOrder.push_back("local:" + key);
    }
    if (key == "k1") {
      (void)utils::StartPass(slowFlag, group, [&] {
        ++slowStarted;
        std::this_thread::sleep_for(250ms);
      });
    }
  };
  work.sendPass = [&](const ScheduledWork::Record& loc) {
    std::lock_guard lock(mutex);
    localOrder.push_back("send:" + loc->Name());
  };
  work.housekeeping = [&] { ++housekeeping; };

  Schedulers schedulers(work, ScheduleTimes{50ms});
  schedulers.Start();
  ASSERT_TRUE(qivo::testing::WaitUntil(
      [&] {
        std::lock_guard lock(mutex);
        return remote["k2"] >= 8;
      },
      5s));
  schedulers.Stop();
  group.Wait();

  EXPECT_EQ(housekeeping.load(), 1);  // at start; the next run is at midnight
  std::lock_guard lock(mutex);
  EXPECT_GE(remote["k1"], 8);
  ASSERT_GE(localOrder.size(), 4u);
  EXPECT_EQ(localOrder[0], "local:k1");  // each key: local pass, then sending pass
  EXPECT_EQ(localOrder[1], "send:k1");
  EXPECT_EQ(localOrder[2], "local:k2");
  EXPECT_EQ(localOrder[3], "send:k2");
  // 8+ ticks of 50 ms with a 250 ms pass: at most one pass per 5 ticks could start.
  const int ticks = remote["k1"];
  EXPECT_LE(slowStarted.load(), ticks / 5 + 1);
  EXPECT_GE(slowStarted.load(), 1);
}

TEST(Schedulers, NoLocationsStartNothingAndStopEndsTheTasks) {
  std::atomic<int> passes{0};
  ScheduledWork work;
  work.locations = [] { return std::vector<ScheduledWork::Record>{}; };
  work.remotePass = work.localPass =
      work.sendPass = [&](const ScheduledWork::Record&) { ++passes; };
  work.housekeeping = [] {};
  Schedulers schedulers(work, ScheduleTimes{10ms});
  schedulers.Start();
  std::this_thread::sleep_for(100ms);
  schedulers.Stop();
  EXPECT_EQ(passes.load(), 0);
}

class Zone {
 public:
  explicit Zone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  ~Zone() {
    unsetenv("TZ");
    tzset();
  }
};

TEST(NextLocalMidnight, IsTheStartOfTheNextCalendarDayAcrossDaylightSaving) {
  Zone zone("America/Mexico_City");  // (no DST since 2022) and one with DST below
  const auto at = [](int y, int mo, int d, int h, int mi, int s) {
    return platform::FromLocal(y, mo, d, h, mi, s);
  };
  EXPECT_EQ(NextLocalMidnight(at(2026, 12, 15, 23, 59, 50)) - at(2026, 12, 15, 23, 59, 50), 10s);
  EXPECT_EQ(NextLocalMidnight(at(2026, 12, 31, 12, 0, 0)), at(2027, 1, 1, 0, 0, 0));

  Zone dst("America/New_York");
  // 2026-03-08 has 23 hours in New York, 2026-11-01 has 25.
  EXPECT_EQ(NextLocalMidnight(at(2026, 3, 8, 0, 0, 0)) - at(2026, 3, 8, 0, 0, 0), 23h);
  EXPECT_EQ(NextLocalMidnight(at(2026, 11, 1, 0, 30, 0)) - at(2026, 11, 1, 0, 30, 0), 24h + 30min);
  const platform::LocalTime next = platform::ToLocal(NextLocalMidnight(at(2026, 11, 1, 0, 30, 0)));
  EXPECT_EQ(next.day, 2);
  EXPECT_EQ(next.hour, 0);
}

}  // namespace
}  // namespace qivo::main

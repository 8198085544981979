#include "location/insert_order.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qivo::location {
namespace {

using namespace std::chrono_literals;

constexpr auto kLongWait = std::chrono::minutes(5);

// The order in which the threads of a test got through the gate.
class Entries {
 public:
  void Add(const std::string& who) {
    std::lock_guard lock(mutex_);
    order_.push_back(who);
  }
  std::vector<std::string> Order() {
    std::lock_guard lock(mutex_);
    return order_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> order_;
};

// Starts `body` on a thread and returns once the thread is about to take the gate (and a moment
// more, so that it is waiting in it).
std::jthread StartAndLetWait(const std::function<void()>& body) {
  std::atomic<bool> started = false;
  std::jthread thread([&started, body] {
    started = true;
    body();
  });
  while (!started) std::this_thread::yield();
  std::this_thread::sleep_for(100ms);
  return thread;
}

TEST(InsertOrder, AReadWaitsForTheInsertInFlightAndHoldsBackLaterOnes) {
  InsertOrder gate;
  Entries entries;
  auto first = gate.WaitInserting(kLongWait);
  auto reader = StartAndLetWait([&] {
    InsertOrder::Reading reading(gate);
    entries.Add("read");
  });
  auto later = StartAndLetWait([&] {
    auto inserting = gate.WaitInserting(kLongWait);
    entries.Add(inserting ? "later insert" : "later insert gave up");
  });
  EXPECT_TRUE(entries.Order().empty()) << "nobody passes while the first insert is in flight";
  first.reset();
  reader.join();
  later.join();
  EXPECT_EQ(entries.Order(), (std::vector<std::string>{"read", "later insert"}));
}

TEST(InsertOrder, InsertsRunTogetherAndReadsRunTogether) {
  InsertOrder gate;
  {
    auto one = gate.WaitInserting(kLongWait);
    std::jthread other([&] { EXPECT_NE(gate.WaitInserting(kLongWait), nullptr); });
    other.join();  // would hang if inserts excluded each other
  }
  InsertOrder::Reading one(gate);
  std::jthread other([&] { InsertOrder::Reading two(gate); });
  other.join();
}

TEST(InsertOrder, AnInsertThatMayNotWaitIsRefusedWhileAReadRunsOrWaits) {
  InsertOrder gate;
  auto held = gate.TryInserting();
  ASSERT_NE(held, nullptr);
  EXPECT_NE(gate.TryInserting(), nullptr) << "inserts run together";
  Entries entries;
  auto reader = StartAndLetWait([&] {
    InsertOrder::Reading reading(gate);
    entries.Add("read");
  });
  EXPECT_EQ(gate.TryInserting(), nullptr) << "a waiting read holds back new inserts";
  EXPECT_TRUE(entries.Order().empty()) << "the read waits for the insert in flight";
  held.reset();
  reader.join();
  EXPECT_EQ(entries.Order(), std::vector<std::string>{"read"});
  {
    InsertOrder::Reading reading(gate);
    EXPECT_EQ(gate.TryInserting(), nullptr) << "a running read holds back new inserts";
  }
  EXPECT_NE(gate.TryInserting(), nullptr);
}

TEST(InsertOrder, AnInsertGivesUpOnAReadThatDoesNotEndWithinItsLimit) {
  InsertOrder gate;
  {
    InsertOrder::Reading hung(gate);  // a read whose server stopped answering
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(gate.WaitInserting(200ms), nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - began, 200ms);
  }
  EXPECT_NE(gate.WaitInserting(0ms), nullptr) << "the gate opens again once the read ends";
}

}  // namespace
}  // namespace qivo::location

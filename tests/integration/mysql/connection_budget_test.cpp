// Pools of several locations sharing one budget of connections on the test server: a pool that
// needs a connection gets the place of another's idle one, a busy location does not starve the
// others, a wait for a place is bounded and says so by its kind, and idle connections go after
// their idle time.
#include "sql/connection_budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "sql/mysql/driver.hpp"
#include "sql/pool.hpp"
#include "support/child_process.hpp"
#include "support/mariadb.hpp"

namespace qivo::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kTotal = 3;
constexpr auto kWait = 1500ms;

class ConnectionBudgetTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mysql::Register()); }

  // A pool of member `member` in the test's budget, keeping up to `kTotal` idle connections.
  std::shared_ptr<sql::Pool> PoolOf(const std::string& member) {
    const MariaDbServer server = TestMariaDb();
    auto pool = sql::Pool::Open("mysql", server.user + ":" + server.password + "@tcp(" +
                                             server.host + ":" + server.port + ")/");
    EXPECT_TRUE(pool);
    (*pool)->SetBudget(budget_, member);
    (*pool)->SetMaxIdleConns(kTotal);
    return *pool;
  }

  // `n` transactions of `pool` at once, each holding a connection until it ends.
  static std::vector<sql::Tx> Hold(sql::Pool& pool, int n) {
    std::vector<sql::Tx> held;
    for (int i = 0; i < n; ++i) {
      auto tx = pool.Begin();
      EXPECT_TRUE(tx) << tx.error().message();
      if (tx) held.push_back(std::move(*tx));
    }
    return held;
  }

  std::shared_ptr<sql::ConnectionBudget> budget_ =
      std::make_shared<sql::ConnectionBudget>(sql::ConnectionBudget::Limits{kTotal, kWait});
};

TEST_F(ConnectionBudgetTest, APoolTakesThePlaceOfAnotherPoolsIdleConnection) {
  auto a = PoolOf("a");
  auto b = PoolOf("b");
  {
    auto held = Hold(*a, kTotal);  // then all of them idle
  }
  ASSERT_EQ(a->Stats().idle, kTotal);
  ASSERT_EQ(budget_->Used(), kTotal);

  const auto started = std::chrono::steady_clock::now();
  auto row = b->QueryRow("SELECT 1");
  ASSERT_TRUE(row) << row.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - started, kWait / 2);  // no wait for the limit
  EXPECT_EQ(a->Stats().open, kTotal - 1);
  EXPECT_EQ(b->Stats().open, 1);
  EXPECT_EQ(budget_->Used(), kTotal);
  EXPECT_EQ(budget_->HeldBy("a"), kTotal - 1);
}

TEST_F(ConnectionBudgetTest, ABusyLocationDoesNotStarveAnother) {
  auto a = PoolOf("a");
  auto b = PoolOf("b");
  auto held = Hold(*a, kTotal);
  std::mutex orderMutex;
  std::vector<std::string> order;  // guarded by orderMutex
  const auto run = [&](sql::Pool& pool, const std::string& who) {
    return std::async(std::launch::async, [&pool, &orderMutex, &order, who] {
      auto row = pool.QueryRow("SELECT 1");
      const std::lock_guard lock(orderMutex);
      order.push_back(who + (row ? "" : ": " + row.error().message()));
    });
  };
  // The busy location asks first for a fourth connection, the other location after it.
  auto moreForA = run(*a, "a");
  std::this_thread::sleep_for(100ms);
  auto forB = run(*b, "b");
  std::this_thread::sleep_for(100ms);
  // One of a's transactions ends: its connection, idle now, goes to b, which holds none.
  ASSERT_TRUE(held.back().Commit());
  held.pop_back();
  forB.wait();
  moreForA.wait();
  ASSERT_EQ(order, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(budget_->Used(), kTotal);
}

TEST_F(ConnectionBudgetTest, AWaitForAPlaceEndsInAConnectionLimitErrorAndIsNotedUntilOneOpens) {
  auto a = PoolOf("a");
  auto b = PoolOf("b");
  auto held = Hold(*a, kTotal);

  const auto started = std::chrono::steady_clock::now();
  auto refused = b->QueryRow("SELECT 1");
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(refused);
  EXPECT_TRUE(sql::IsConnectionLimit(refused.error())) << refused.error().message();
  EXPECT_GE(waited, kWait);
  EXPECT_LT(waited, kWait + 2s);
  EXPECT_EQ(b->Stats().refusal, refused.error().message());
  EXPECT_EQ(b->Stats().open, 0);
  EXPECT_EQ(budget_->Used(), kTotal);

  held.clear();  // rolled back, their connections idle
  auto row = b->QueryRow("SELECT 1");
  ASSERT_TRUE(row) << row.error().message();
  EXPECT_EQ(b->Stats().refusal, "");
}

TEST_F(ConnectionBudgetTest, IdleConnectionsCloseAfterTheirIdleTimeWhenAnyPoolWorks) {
  auto quiet = PoolOf("quiet");
  auto busy = PoolOf("busy");
  quiet->SetMaxIdleTime(300ms);
  { auto held = Hold(*quiet, 2); }
  ASSERT_EQ(quiet->Stats().idle, 2);
  // The quiet pool does nothing more; the other one's statements sweep it.
  const bool closed = WaitUntil(
      [&] {
        (void)busy->QueryRow("SELECT 1");
        return quiet->Stats().open == 0;
      },
      5s);
  EXPECT_TRUE(closed) << quiet->Stats().open;
  EXPECT_EQ(budget_->HeldBy("quiet"), 0);
  EXPECT_EQ(budget_->Used(), busy->Stats().open);
}

}  // namespace
}  // namespace qivo::testing

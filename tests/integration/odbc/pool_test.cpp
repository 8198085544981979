// The connection pool with the odbc driver and SQLite's ODBC driver: limits, connections held by
// open rows, many tasks at once, closing.

#include "sql/pool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "odbc_drivers.hpp"
#include "sql/odbc/driver.hpp"
#include "sql/odbc/handle.hpp"
#include "support/temp_folder.hpp"

namespace qivo::sql {
namespace {

using namespace std::chrono_literals;

// Runs the pool against a SQLite file in a temporary folder and checks its counters at each step.
// SetUp registers the drivers before it opens the pool, as the driver manager has to find the test
// ini first, and then fills table t with 1, 2 and 3, which the later counts build on. expectStats
// sets the pool's own figures beside the odbc driver's count of live connections, so a connection
// that the pool has lost track of shows up even when its own sums agree.
class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::RegisterTestOdbcDrivers();
    ASSERT_TRUE(odbc::Register());
    auto pool = Pool::Open("odbc", std::string("Driver={") + testing::kSqliteDriver +
                                       "};Database=" + (temp_.path() / "pool.db").string() +
                                       ";Timeout=20000;SyncPragma=OFF");
    ASSERT_TRUE(pool) << pool.error().message();
    pool_ = *pool;
    ASSERT_TRUE(pool_->Exec("CREATE TABLE t (n INTEGER)"));
    for (std::int64_t n = 1; n <= 3; ++n) ASSERT_TRUE(pool_->Exec("INSERT INTO t VALUES (?)", {n}));
  }

  void expectStats(int open, int idle) {
    const PoolStats stats = pool_->Stats();
    EXPECT_EQ(stats.open, open);
    EXPECT_EQ(stats.idle, idle);
    EXPECT_EQ(stats.inUse, open - idle);
    EXPECT_EQ(odbc::CurrentStats().ConnCount, open);  // every connection the pool counts is real
  }

  testing::TempFolder temp_;
  std::shared_ptr<Pool> pool_;
};

TEST_F(PoolTest, RowsHoldTheirConnectionUntilTheyAreClosed) {
  // With a single connection allowed, the open rows below take it and a second query has to wait.
  pool_->SetMaxOpenConns(1);
  auto rows = pool_->Query("SELECT n FROM t ORDER BY n");
  ASSERT_TRUE(rows) << rows.error().message();
  expectStats(1, 0);

  auto waiting =
      std::async(std::launch::async, [&] { return pool_->QueryRow("SELECT COUNT(*) FROM t"); });
  // A timeout is the wanted outcome here: the count cannot run while the rows still hold the
  // connection.
  EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);

  // Reading to the end closes the rows and hands the connection on.
  std::vector<Value> read;
  for (;;) {
    auto more = rows->Next();
    ASSERT_TRUE(more) << more.error().message();
    // The fourth Next answers false, and that call is what releases the connection.
    if (!*more) break;
    read.push_back(rows->Values()[0]);
  }
  EXPECT_EQ(read, (std::vector<Value>{std::int64_t{1}, std::int64_t{2}, std::int64_t{3}}));
  ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready);
  auto count = waiting.get();
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ((*count)[0], Value(std::int64_t{3}));
  expectStats(1, 1);
}

TEST_F(PoolTest, IdleConnectionsAreKeptUpToTheLimit) {
  {
    // The vector keeps each Rows alive past its loop round, so three queries need three
    // connections.
    std::vector<Rows> open;
    for (int i = 0; i < 3; ++i) {
      auto rows = pool_->Query("SELECT n FROM t");
      ASSERT_TRUE(rows) << rows.error().message();
      open.push_back(std::move(*rows));
    }
    expectStats(3, 0);
  }  // the rows close here; two connections stay idle, as at the start
  expectStats(2, 2);
  // Lowering the limit closes the surplus idle connection at once, with no query in between: two
  // become one.
  pool_->SetMaxIdleConns(1);
  expectStats(1, 1);
  pool_->SetMaxIdleConns(5);
  pool_->SetMaxOpenConns(2);
  EXPECT_EQ(pool_->Stats().maxIdle, 2);  // idle connections never exceed the open limit
  EXPECT_EQ(pool_->Stats().maxOpen, 2);
}

TEST_F(PoolTest, ManyTasksShareALimitedPool) {
  pool_->SetMaxOpenConns(3);
  pool_->SetMaxIdleConns(3);
  constexpr int kTasks = 8;
  constexpr int kRounds = 20;
  std::atomic<int> failures{0};
  std::atomic<int> mostOpen{0};
  std::vector<std::thread> tasks;
  for (int task = 0; task < kTasks; ++task) {
    tasks.emplace_back([&, task] {
      for (int round = 0; round < kRounds; ++round) {
        // Each task has a range of its own, 1000 to 1019 for task 0 and 1140 to 1159 for task 7,
        // so the count of n is exactly 1.
        const std::int64_t n = 1000 + task * kRounds + round;
        if (!pool_->Exec("INSERT INTO t VALUES (?)", {n})) ++failures;
        auto found = pool_->QueryRow("SELECT COUNT(*) FROM t WHERE n = ?", {n});
        if (!found || (*found)[0] != Value(std::int64_t{1})) ++failures;
        int open = pool_->Stats().open;
        int seen = mostOpen.load();
        // A failed exchange reloads seen, so the loop ends once this maximum is stored or a larger
        // one is found.
        while (open > seen && !mostOpen.compare_exchange_weak(seen, open)) {
        }
      }
    });
  }
  for (auto& task : tasks) task.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(mostOpen.load(), 3);
  auto total = pool_->QueryRow("SELECT COUNT(*) FROM t");
  ASSERT_TRUE(total);
  // The 3 rows of SetUp plus 8 * 20 inserted ones make 163.
  EXPECT_EQ((*total)[0], Value(std::int64_t{3 + kTasks * kRounds}));
  EXPECT_EQ(pool_->Stats().inUse, 0);
}

TEST_F(PoolTest, AClosedPoolRefusesWorkAndClosesConnectionsAsTheyComeBack) {
  auto rows = pool_->Query("SELECT n FROM t ORDER BY n");
  ASSERT_TRUE(rows);
  ASSERT_TRUE(pool_->Close());
  EXPECT_EQ(pool_->Exec("DELETE FROM t").error().message(), "sql: database is closed");
  auto more = rows->Next();  // open rows read on
  ASSERT_TRUE(more);
  EXPECT_TRUE(*more);
  // The connection returns to a closed pool, which closes it instead of keeping it idle.
  ASSERT_TRUE(rows->Close());
  expectStats(0, 0);
}

TEST_F(PoolTest, QueryRowOfNoRowsSaysSoAndGivesTheConnectionBack) {
  auto row = pool_->QueryRow("SELECT n FROM t WHERE n > ?", {std::int64_t{99}});
  ASSERT_FALSE(row);
  EXPECT_TRUE(IsNoRows(row.error()));
  EXPECT_EQ(row.error().message(), "sql: no rows in result set");
  // The caller got an error and has nothing to close, so QueryRow must release the connection
  // itself.
  EXPECT_EQ(pool_->Stats().inUse, 0);
}

}  // namespace
}  // namespace qivo::sql

// Statements run through the pool without blocking: on a connection that has the statement
// prepared the answer is read on the io thread; everything else takes the ordinary way on a
// thread that may block, with the same outcome.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "sql/mysql/db_mysql.hpp"
#include "sql/mysql/link.hpp"
#include "support/child_process.hpp"
#include "test_database.hpp"

namespace qivo::testing {
namespace {

using namespace std::chrono_literals;
namespace net = boost::asio;

// An io thread and a few threads that may block, as the HTTP server has them.
class Executors {
 public:
  Executors() : io_thread_([this] { io_.run(); }) {}
  ~Executors() { Stop(); }

  [[nodiscard]] utils::Executors get() { return {io_.get_executor(), blocking_.get_executor()}; }
  [[nodiscard]] std::thread::id ioThread() const { return io_thread_.get_id(); }

  // Stops the io thread and drops whatever still waits on it.
  void Stop() {
    work_.reset();
    io_.stop();
    if (io_thread_.joinable()) io_thread_.join();
    blocking_.join();
  }

 private:
  net::io_context io_;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work_{
      net::make_work_guard(io_)};
  net::thread_pool blocking_{2};
  std::thread io_thread_;
};

struct Outcome {
  utils::Result<sql::ExecResult> result;
  bool onIoThread = false;
};

Outcome execAsync(sql::Pool& pool, Executors& executors, const std::string& query,
                  std::vector<sql::Value> values) {
  std::promise<Outcome> promise;
  pool.ExecAsync(executors.get(), query, std::move(values),
                 [&](utils::Result<sql::ExecResult> result) {
                   const bool onIo = std::this_thread::get_id() == executors.ioThread();
                   promise.set_value({std::move(result), onIo});
                 });
  return promise.get_future().get();
}

// A queue table of its own and a pool of the agent's own opening on it.
class ExecAsyncTest : public ::testing::Test {
 protected:
  ExecAsyncTest() {
    t_.Exec("CREATE TABLE q (id BIGINT AUTO_INCREMENT PRIMARY KEY, x TEXT)");
    auto opened = mysql::OpenMYSQL(t_.server().user, t_.server().password, t_.server().host,
                                   t_.server().port, t_.name());
    EXPECT_TRUE(opened) << opened.error().message();
    if (opened) pool_ = *opened;
  }

  const std::string insert_ = "INSERT INTO q SET x = ?";
  TestDatabase t_{"async"};
  std::shared_ptr<sql::Pool> pool_;
};

TEST_F(ExecAsyncTest, ThePreparedStatementRunsOnTheIoThreadWithTheOrdinaryOutcome) {
  ASSERT_NE(pool_, nullptr);
  Executors executors;
  const std::string duplicate = "INSERT INTO q (id, x) VALUES (1, ?)";
  const std::string duplicateError = "Error 1062 (23000): Duplicate entry '1' for key 'PRIMARY'";
  // The first run of each statement prepares it on a thread that may block; the next one finds
  // it kept on the idle connection.
  for (const bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared" : "first run");
    Outcome inserted = execAsync(*pool_, executors, insert_, {std::string("ñandú")});
    ASSERT_TRUE(inserted.result) << inserted.result.error().message();
    EXPECT_EQ(inserted.onIoThread, prepared);
    EXPECT_EQ(*inserted.result->RowsAffected(), 1);
    EXPECT_EQ(*inserted.result->LastInsertId(), prepared ? 2 : 1);

    Outcome refused = execAsync(*pool_, executors, duplicate, {std::string("otra")});
    ASSERT_FALSE(refused.result);
    EXPECT_EQ(refused.onIoThread, prepared);
    EXPECT_EQ(refused.result.error().message(), duplicateError);
    EXPECT_TRUE(mysql::IsDuplicateEntry(refused.result.error()));

    Outcome miscounted =
        execAsync(*pool_, executors, insert_, {std::string("a"), std::string("b")});
    ASSERT_FALSE(miscounted.result);
    EXPECT_EQ(miscounted.result.error().message(), "sql: expected 1 arguments, got 2");
  }
  EXPECT_EQ(t_.Scalar("SELECT GROUP_CONCAT(x ORDER BY id) FROM q"), "ñandú,ñandú");
  EXPECT_EQ(pool_->Stats().open, 1);  // one connection served every run
  EXPECT_EQ(pool_->Stats().inUse, 0);
}

TEST_F(ExecAsyncTest, AnIdleConnectionTheServerEndedIsReplacedUnnoticed) {
  ASSERT_NE(pool_, nullptr);
  Executors executors;
  ASSERT_TRUE(execAsync(*pool_, executors, insert_, {std::string("a")}).result);
  auto id = pool_->QueryRow("SELECT CONNECTION_ID()");
  ASSERT_TRUE(id);
  const std::string connection = sql::Describe(id->at(0));
  t_.Exec("KILL " + connection);
  ASSERT_TRUE(WaitUntil(
      [&] {
        return t_.Scalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " +
                         connection) == "0";
      },
      5s));
  Outcome after = execAsync(*pool_, executors, insert_, {std::string("b")});
  ASSERT_TRUE(after.result) << after.result.error().message();
  EXPECT_FALSE(after.onIoThread);  // the dead connection was noticed before anything was sent
  EXPECT_EQ(t_.Scalar("SELECT COUNT(*) FROM q"), "2");
  EXPECT_EQ(pool_->Stats().open, 1);
}

TEST_F(ExecAsyncTest, AStatementDroppedWithItsIoThreadGivesItsConnectionUp) {
  ASSERT_NE(pool_, nullptr);
  const std::string slow = "INSERT INTO q (x) SELECT SLEEP(?)";
  std::atomic<bool> answered = false;
  {
    Executors executors;
    ASSERT_TRUE(execAsync(*pool_, executors, slow, {std::int64_t{0}}).result);
    pool_->ExecAsync(executors.get(), slow, {std::int64_t{2}},
                     [&](utils::Result<sql::ExecResult>) { answered = true; });
    ASSERT_TRUE(WaitUntil(
        [&] {
          return t_.Scalar(
                     "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE "
                     "'INSERT%SLEEP%'") == "1";
        },
        5s));
    executors.Stop();
  }
  EXPECT_FALSE(answered);
  // The connection in the middle of its statement is closed, not handed out again.
  EXPECT_EQ(pool_->Stats().open, 0);
  EXPECT_EQ(pool_->Stats().inUse, 0);
  auto row = pool_->QueryRow("SELECT 1");
  EXPECT_TRUE(row) << row.error().message();
}

}  // namespace
}  // namespace qivo::testing

// The mysql driver against the test MariaDB server: values both ways, long texts, the last insert
// id, and connections the server ends.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sql/mysql/connection_limits.hpp"
#include "sql/mysql/connection_text.hpp"
#include "sql/mysql/db_mysql.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"
#include "test_database.hpp"

namespace qivo::testing {
namespace {

using namespace std::chrono_literals;

// A failed query is recorded as a non-fatal failure and yields an empty row, so callers check the
// size or use at() before relying on a column.
sql::Row queryRow(sql::Pool& db, const std::string& query,
                  const std::vector<sql::Value>& values = {}) {
  auto row = db.QueryRow(query, values);
  EXPECT_TRUE(row) << query << ": " << (row ? "" : row.error().message());
  return row ? *row : sql::Row{};
}

// A pool of the agent's own opening on the test database.
utils::Result<std::shared_ptr<sql::Pool>> openPool(const TestDatabase& t) {
  // Tests break or limit the connections of this pool while the TestDatabase's own pool stays
  // usable for watching the server from outside.
  return mysql::OpenMYSQL(t.server().user, t.server().password, t.server().host, t.server().port,
                          t.name());
}

TEST(MysqlDriver, ValuesGoInAndComeBackByKind) {
  TestDatabase t("drv");
  // The column order matters: the values below are bound by position and read back by index.
  t.Exec(
      "CREATE TABLE v (i BIGINT, u BIGINT UNSIGNED, d DOUBLE, b TINYINT(1), s VARCHAR(20), "
      "bin VARBINARY(10), dt DATETIME(6), dd DATE, dec_ DECIMAL(14,4), n INT)");
  const sql::DateTime when{2019, 8, 26, 21, 31, 36, 123456000, 0};
  // The first number is -(2^53 + 1), which a double cannot hold exactly, so a detour through
  // floating point would change it. The second is the largest BIGINT UNSIGNED. The binary value
  // needs its explicit length of 2, because its first byte is a NUL that would otherwise end the
  // string.
  auto inserted =
      t.db().Exec("INSERT INTO v VALUES (?,?,?,?,?,?,?,?,?,?)",
                  {std::int64_t{-9007199254740993}, std::string("18446744073709551615"), 2.5, true,
                   std::string("ñandú <&>"), sql::Bytes{std::string("\0\xff", 2)}, when,
                   std::string("2019-08-26"), std::string("12.3456"), sql::Null{}});
  ASSERT_TRUE(inserted) << inserted.error().message();
  EXPECT_EQ(*inserted->RowsAffected(), 1);

  const sql::Row row = queryRow(t.db(), "SELECT * FROM v");
  ASSERT_EQ(row.size(), 10u);
  EXPECT_EQ(row[0], sql::Value(std::int64_t{-9007199254740993}));
  EXPECT_EQ(row[1], sql::Value(std::string("18446744073709551615")));  // beyond int64: text
  EXPECT_EQ(row[2], sql::Value(2.5));
  // A bool goes in as true but comes back as an integer, since TINYINT(1) is an integer column.
  EXPECT_EQ(row[3], sql::Value(std::int64_t{1}));
  EXPECT_EQ(row[4], sql::Value(std::string("ñandú <&>")));
  EXPECT_EQ(row[5], sql::Value(sql::Bytes{std::string("\0\xff", 2)}));
  // Dates and decimals come back as text. The 123456000 nanoseconds bound above fit the six
  // decimals of DATETIME(6) without loss.
  EXPECT_EQ(row[6], sql::Value(std::string("2019-08-26 21:31:36.123456")));
  EXPECT_EQ(row[7], sql::Value(std::string("2019-08-26")));
  EXPECT_EQ(row[8], sql::Value(std::string("12.3456")));
  EXPECT_TRUE(sql::IsNull(row[9]));

  // Columns() gives the alias where there is one, otherwise the column's own name.
  auto columns = t.db().Query("SELECT i AS first, s FROM v");
  ASSERT_TRUE(columns);
  EXPECT_EQ(columns->Columns(), (std::vector<std::string>{"first", "s"}));
}

TEST(MysqlDriver, LongTextsAreReadWholeRowAfterRow) {
  TestDatabase t("drv");
  t.Exec("CREATE TABLE big (id INT PRIMARY KEY, x LONGTEXT)");
  const std::string small = "corto";
  std::string large(3 << 20, 'x');
  // Every 997th byte gets a letter that depends on its position, for example index 997 gives 997 %
  // 26 = 9, a 'j'. Pieces put together in the wrong place would therefore show in the comparison.
  for (std::size_t i = 0; i < large.size(); i += 997) large[i] = static_cast<char>('a' + i % 26);
  // The 3 MiB text sits between two short ones, so reading has to cope with a value growing and
  // then shrinking from one row to the next.
  ASSERT_TRUE(t.db().Exec("INSERT INTO big VALUES (1,?),(2,?),(3,?)", {small, large, small}));
  auto rows = t.db().Query("SELECT x FROM big ORDER BY id");
  ASSERT_TRUE(rows);
  std::vector<std::string> read;
  for (;;) {
    auto more = rows->Next();
    ASSERT_TRUE(more) << more.error().message();
    // Next() has three outcomes: an error, true with a row ready in Values(), and false at the
    // end.
    if (!*more) break;
    read.push_back(std::get<std::string>(rows->Values()[0]));
  }
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0], small);
  // Compared with == inside EXPECT_TRUE so that a mismatch prints a size and not megabytes of
  // text.
  EXPECT_TRUE(read[1] == large) << "long text differs, size " << read[1].size();
  EXPECT_EQ(read[2], small);
}

TEST(MysqlDriver, LastInsertIdAndStatementErrors) {
  TestDatabase t("drv");
  t.Exec("CREATE TABLE q (id BIGINT AUTO_INCREMENT PRIMARY KEY, x TEXT)");
  auto first = t.db().Exec("INSERT INTO q SET x = ?", {std::string("a")});
  auto second = t.db().Exec("INSERT INTO q SET x = ?", {std::string("b")});
  ASSERT_TRUE(first && second);
  // Only the distance between the ids is checked, not their absolute values.
  EXPECT_EQ(*first->LastInsertId() + 1, *second->LastInsertId());

  auto count = t.db().Exec("INSERT INTO q SET x = ?", {std::string("a"), std::string("b")});
  ASSERT_FALSE(count);
  // The message has no server error number, unlike the one for the missing table below.
  EXPECT_EQ(count.error().message(), "sql: expected 1 arguments, got 2");
  auto missing = t.db().Exec("SELECT * FROM nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "Error 1146 (42S02): Table '" + t.name() + ".nowhere' doesn't exist");
  // A statement that answers with rows through Exec leaves the connection usable.
  ASSERT_TRUE(t.db().Exec("OPTIMIZE TABLE q"));
  // Two rows are the inserts of "a" and "b"; the statement with the wrong number of arguments
  // added nothing.
  EXPECT_EQ(t.Scalar("SELECT COUNT(*) FROM q"), "2");
}

TEST(MysqlDriver, AnIdleConnectionTheServerEndedIsReplacedUnnoticed) {
  TestDatabase t("drv");
  auto pool = openPool(t);
  ASSERT_TRUE(pool);
  // Once the row is read the connection is idle in the pool again, so the KILL below hits it
  // between statements.
  const std::string id = sql::Describe(queryRow(**pool, "SELECT CONNECTION_ID()").at(0));
  t.Exec("KILL " + id);
  // KILL may return before the connection is really gone, so the test waits until the server no
  // longer lists it.
  ASSERT_TRUE(WaitUntil(
      [&] {
        return t.Scalar(
                   "SELECT COUNT(*) FROM information_schema.PROCESSLIST "
                   "WHERE ID = " +
                   id) == "0";
      },
      5s));
  const sql::Row after = queryRow(**pool, "SELECT CONNECTION_ID()");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(sql::Describe(after[0]), id);
  // One open connection means the dead one is no longer counted beside its replacement.
  EXPECT_EQ((*pool)->Stats().open, 1);
}

TEST(MysqlDriver, ALinkLostWhileAStatementRunsIsReportedNotRetried) {
  TestDatabase t("drv");
  t.Exec("CREATE TABLE q (id BIGINT AUTO_INCREMENT PRIMARY KEY, x TEXT)");
  auto pool = openPool(t);
  ASSERT_TRUE(pool);
  const std::string id = sql::Describe(queryRow(**pool, "SELECT CONNECTION_ID()").at(0));
  // The Exec below blocks this thread, so the KILL needs another one. It waits until the INSERT
  // shows up in the process list, because an earlier KILL would hit an idle connection, which is
  // the case of the previous test.
  std::thread killer([&] {
    (void)WaitUntil(
        [&] {
          return t.Scalar(
                     "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE "
                     "ID = " +
                     id + " AND INFO LIKE 'INSERT%'") == "1";
        },
        5s);
    t.Exec("KILL " + id);
  });
  // The insert is sent, then the link goes while the server works on it: the statement may have
  // run, so it is not sent again on another connection.
  auto slow = (*pool)->Exec("INSERT INTO q (x) SELECT SLEEP(3)");
  // Joined before any ASSERT, since returning from the test with a joinable std::thread ends the
  // whole program.
  killer.join();
  ASSERT_FALSE(slow);
  EXPECT_NE(slow.error().message(), "driver: bad connection");
  EXPECT_EQ(t.Scalar("SELECT COUNT(*) FROM q"), "0");
  EXPECT_EQ((*pool)->Stats().open, 0);  // the broken connection was dropped
  // With no connection left open, Ping succeeds only by opening a new one.
  EXPECT_TRUE((*pool)->Ping());
}

// A transaction keeps one connection for all its statements and gives it back outside any
// transaction: committed, rolled back, or dropped unended (which rolls back).
TEST(MysqlDriver, ATransactionRunsOnOneConnectionAndLeavesNoneInsideOne) {
  TestDatabase t("drv");
  t.Exec("CREATE TABLE q (id INT PRIMARY KEY) ENGINE=InnoDB");
  auto pool = openPool(t);
  ASSERT_TRUE(pool);
  sql::Pool& db = **pool;
  db.SetMaxIdleConns(1);  // the next statement gets back the connection the transaction had

  enum class End { kCommit, kRollback, kDropped };
  const struct {
    End end;
    // The row count expected once the transaction is over; only a commit keeps the inserted row.
    const char* rowsAfter;
  } cases[] = {{End::kCommit, "1"}, {End::kRollback, "0"}, {End::kDropped, "0"}};
  for (const auto& c : cases) {
    // Runs on another connection and needs an exclusive lock on the table, so it would wait if the
    // previous case had left its transaction open.
    t.Exec("TRUNCATE TABLE q");
    {
      // The enclosing block ends the life of tx before the checks that follow, and for kDropped
      // this is the only thing that ends the transaction.
      auto tx = db.Begin();
      ASSERT_TRUE(tx) << tx.error().message();
      auto first = tx->QueryRow("SELECT CONNECTION_ID()");
      ASSERT_TRUE(first && tx->Exec("INSERT INTO q VALUES (1)"));
      // A failing statement leaves the transaction and its connection as they were.
      ASSERT_FALSE(tx->Exec("INSERT INTO q VALUES (1)"));
      // Besides the same connection id, a count of 1 shows that the refused duplicate did not undo
      // the first insert, and @@in_transaction of 1 that the transaction is still open.
      auto second = tx->QueryRow("SELECT CONNECTION_ID(), COUNT(*), @@in_transaction FROM q");
      ASSERT_TRUE(second) << second.error().message();
      EXPECT_EQ(sql::Describe(first->at(0)), sql::Describe(second->at(0)));
      EXPECT_EQ(sql::Describe(second->at(1)), "1");
      EXPECT_EQ(sql::Describe(second->at(2)), "1");
      EXPECT_EQ(t.Scalar("SELECT COUNT(*) FROM q"), "0");  // not seen outside before the end
      if (c.end == End::kCommit) {
        ASSERT_TRUE(tx->Commit());
      } else if (c.end == End::kRollback) {
        ASSERT_TRUE(tx->Rollback());
      }
      if (c.end != End::kDropped) {
        EXPECT_FALSE(tx->Exec("INSERT INTO q VALUES (2)"));  // an ended transaction runs nothing
      }
    }
    EXPECT_EQ(t.Scalar("SELECT COUNT(*) FROM q"), c.rowsAfter);
    // However the transaction ended, its connection is back in the pool as an idle one.
    EXPECT_EQ(db.Stats().inUse, 0);
    EXPECT_EQ(db.Stats().idle, 1);
    const sql::Row after = queryRow(db, "SELECT @@in_transaction, COUNT(*) FROM q");
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(sql::Describe(after[0]), "0");
    EXPECT_EQ(sql::Describe(after[1]), c.rowsAfter);
  }
}

TEST(MysqlDriver, OpenMysqlChecksTheServerAndLeavesNothingOpenOnFailure) {
  TempFolder folder;
  WorkingFolder cwd(folder.path());
  std::filesystem::create_directory("logs");
  const MariaDbServer server = TestMariaDb();
  auto refused =
      mysql::OpenMYSQL(server.user, server.password, "127.0.0.1", std::to_string(FreePort()), "x");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("Error 2002"), std::string::npos)
      << refused.error().message();
  auto badLogin = mysql::OpenMYSQL(server.user, "wrong", server.host, server.port, "");
  ASSERT_FALSE(badLogin);
  EXPECT_NE(badLogin.error().message().find("Error 1045"), std::string::npos);
  // Each failure is in the day's error log.
  std::string logged;
  for (const auto& entry : std::filesystem::directory_iterator("logs"))
    logged += ReadFile(entry.path());
  EXPECT_NE(logged.find(refused.error().message()), std::string::npos);
  EXPECT_NE(logged.find(badLogin.error().message()), std::string::npos);

  auto ok = mysql::OpenMYSQL(server.user, server.password, server.host, server.port, "");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ((*ok)->Stats().maxOpen, 50);
  // Few idle connections, as the agent's setting says (four unless set), never more than 50.
  EXPECT_EQ((*ok)->Stats().maxIdle, std::min(50, mysql::MySqlConnectionLimits().idlePerPool));
  EXPECT_EQ((*ok)->Stats().idle, 1);
}

}  // namespace
}  // namespace qivo::testing

namespace qivo::testing {
namespace {

TEST(MysqlDriver, AConnectionKeepsItsPreparedStatementsAndSeesTableChanges) {
  TestDatabase t("drv");
  t.Exec("CREATE TABLE k (id INT PRIMARY KEY, x TEXT)");
  auto pool = openPool(t);
  ASSERT_TRUE(pool);
  (*pool)->SetMaxOpenConns(1);
  const auto prepared = [&] {
    auto row = (*pool)->QueryRow("SHOW SESSION STATUS LIKE 'Com_stmt_prepare'");
    EXPECT_TRUE(row);
    return row ? std::stoi(std::get<std::string>((*row)[1])) : -1;
  };
  const int before = prepared();
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE((*pool)->Exec("INSERT INTO k VALUES (?, 'a')", {std::int64_t{i}}));
  }
  // One prepare for the insert; the status query was prepared once, before.
  EXPECT_EQ(prepared(), before + 1);

  // A kept SELECT * answers with the table as it is now: with a column more, and with a column
  // of another type.
  EXPECT_EQ(queryRow(**pool, "SELECT * FROM k WHERE id = 0").size(), 2u);
  ASSERT_TRUE((*pool)->Exec("ALTER TABLE k ADD y INT DEFAULT 7"));
  const sql::Row row = queryRow(**pool, "SELECT * FROM k WHERE id = 0");
  ASSERT_EQ(row.size(), 3u);
  EXPECT_EQ(row[2], sql::Value(std::int64_t{7}));
  ASSERT_TRUE((*pool)->Exec("ALTER TABLE k MODIFY y VARCHAR(5) DEFAULT 'z'"));
  const sql::Row retyped = queryRow(**pool, "SELECT * FROM k WHERE id = 0");
  ASSERT_EQ(retyped.size(), 3u);
  EXPECT_EQ(retyped[2], sql::Value(std::string("7")));
  ASSERT_TRUE((*pool)->Exec("ALTER TABLE k DROP x"));
  EXPECT_EQ(queryRow(**pool, "SELECT * FROM k WHERE id = 0").size(), 2u);

  // More statements than a connection keeps: all still run.
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE((*pool)->QueryRow("SELECT " + std::to_string(i)));
  }
  EXPECT_EQ(sql::Describe(queryRow(**pool, "SELECT COUNT(*) FROM k").at(0)), "5");
}

}  // namespace
}  // namespace qivo::testing

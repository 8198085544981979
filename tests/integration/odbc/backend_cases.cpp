/*
 * Runs one set of checks on the ODBC driver against every backend given as test parameter, with
 * column types that differ between databases taken from the parameter. Each test gets a new
 * database in its temporary folder and a pool on it, which the exec and rows helpers use. Tests
 * about handle lifetimes or transactions also open a connection straight from the driver, so that
 * they decide when each object closes. The driver's handle counts are shared by the whole process,
 * so a handle left open in one test can upset the counts in another.
 */
#include "backend_cases.hpp"

#include <gmock/gmock.h>

#include <cstdlib>
#include <ctime>
#include <limits>

#include "odbc_drivers.hpp"
#include "sql/odbc/driver.hpp"
#include "sql/odbc/handle.hpp"

namespace qivo::testing {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// GoogleTest uses this to print the parameter, so a failing case shows the backend's name.
std::ostream& operator<<(std::ostream& out, const Backend& backend) { return out << backend.name; }

// The zone has to be in place before any test builds or reads a local time. Changing the
// environment alone may not reach the C library's zone data, hence the tzset call.
void BackendTest::SetUpTestSuite() {
  // Values read from date and time columns carry the local zone; one with an offset shows it.
  ::setenv("TZ", "America/Mexico_City", 1);
  ::tzset();
  RegisterTestOdbcDrivers();
}

// Runs before every test, so registering the driver must also succeed when it has been done
// before. A failed assertion here makes GoogleTest skip the test body, which is why the tests use
// pool_ without checking it.
void BackendTest::SetUp() {
  ASSERT_TRUE(odbc::Register());
  connectionText_ = GetParam().newDatabase(temp_.path());
  auto pool = sql::Pool::Open("odbc", connectionText_);
  ASSERT_TRUE(pool) << pool.error().message();
  pool_ = *pool;
}

// The assertion returns only from this helper. The calling test is marked as failed but goes on
// with its next statement.
void BackendTest::exec(const std::string& query, const std::vector<sql::Value>& values) {
  auto result = pool_->Exec(query, values);
  ASSERT_TRUE(result) << query << ": " << result.error().message();
}

// Reads the whole result into memory. On a failure it records the error and returns the rows read
// so far, so callers check the size before they index.
std::vector<sql::Row> BackendTest::rows(const std::string& query,
                                        const std::vector<sql::Value>& values) {
  std::vector<sql::Row> out;
  auto rows = pool_->Query(query, values);
  EXPECT_TRUE(rows) << query << ": " << (rows ? "" : rows.error().message());
  if (!rows) return out;
  for (;;) {
    auto more = rows->Next();
    EXPECT_TRUE(more) << query << ": " << (more ? "" : more.error().message());
    // Next has three outcomes: an error, false at the end, and true with a row ready. The error
    // test must come first, because the value can't be read from a failed result.
    if (!more || !*more) return out;
    out.push_back(rows->Values());
  }
}

namespace {

sql::Bytes bytes(const std::string& text) { return sql::Bytes{text}; }

// A text of n characters that are not all the same, so that a cut or a shifted piece shows.
std::string sampleText(std::size_t n) {
  // The alphabet repeats every 26 characters: sampleText(28) ends in "zab".
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>('a' + i % 26));
  return out;
}

TEST_P(BackendTest, EveryKindOfValueIsBoundAndReadBack) {
  exec("CREATE TABLE kinds (i BIGINT, d DOUBLE, b " + GetParam().boolean + ", s VARCHAR(40), bl " +
       GetParam().blob + ", ts " + GetParam().timestamp + ", dt DATE, tm TIME, n INTEGER)");
  const std::string text =
      "\xc3\xb1"
      "and\xc3\xba \xe2\x82\xac";  // "ñandú €"
  // The length is given because the data starts with a zero byte; without it the string would end
  // there and be empty.
  const std::string blob("\x00\x01\xff", 3);
  // The time of day is bound as a DateTime on 1 January of year 1, and a TIME column is expected
  // back on that same day. The last parameter binds a NULL.
  exec("INSERT INTO kinds VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
       {std::int64_t{-42}, 1.5, true, text, bytes(blob),
        sql::DateTime::InLocalZone(2019, 8, 26, 10, 11, 12, 123000000),
        sql::DateTime::InLocalZone(2019, 8, 26, 0, 0, 0),
        sql::DateTime::InLocalZone(1, 1, 1, 10, 11, 12), sql::Null{}});

  const auto read = rows("SELECT i, d, b, s, bl, ts, dt, tm, n FROM kinds");
  ASSERT_EQ(read.size(), 1U);
  const sql::Row& row = read[0];
  EXPECT_EQ(row[0], sql::Value(std::int64_t{-42}));
  EXPECT_EQ(row[1], sql::Value(1.5));
  EXPECT_EQ(row[2], sql::Value(true));
  // Text goes in as a string but comes back as Bytes, just like the blob, so the expected value
  // has to be wrapped.
  EXPECT_EQ(row[3], sql::Value(bytes(text)));
  EXPECT_EQ(row[4], sql::Value(bytes(blob)));
  EXPECT_EQ(row[5], sql::Value(sql::DateTime::InLocalZone(2019, 8, 26, 10, 11, 12, 123000000)));
  // A date is that day at local midnight: Mexico City was five hours behind UTC then.
  EXPECT_EQ(row[6], sql::Value(sql::DateTime{2019, 8, 26, 0, 0, 0, 0, -5 * 3600}));
  EXPECT_EQ(row[7], sql::Value(sql::DateTime::InLocalZone(1, 1, 1, 10, 11, 12)));
  EXPECT_EQ(row[8], sql::Value(sql::Null{}));
}

TEST_P(BackendTest, IntegersAtTheEdgesOfThe32BitRangeKeepTheirValue) {
  exec("CREATE TABLE numbers (n BIGINT)");
  // The list holds both 32-bit limits, their inner neighbours, zero and both 64-bit limits. A
  // value sent through too narrow a type would be cut at the far ends.
  const std::vector<std::int64_t> edges = {2147483647,
                                           -2147483648LL,
                                           2147483646,
                                           -2147483647,
                                           0,
                                           std::numeric_limits<std::int64_t>::max(),
                                           std::numeric_limits<std::int64_t>::min()};
  for (std::int64_t n : edges) exec("INSERT INTO numbers VALUES (?)", {n});
  for (std::int64_t n : edges) {
    // The value is bound again in the WHERE clause, so the test covers parameters in comparisons
    // as well as in inserts.
    const auto found = rows("SELECT n FROM numbers WHERE n = ?", {n});
    ASSERT_EQ(found.size(), 1U) << n;
    EXPECT_EQ(found[0][0], sql::Value(n));
  }
}

TEST_P(BackendTest, TextsOfEveryLengthComeBackWhole) {
  exec("CREATE TABLE texts (id INTEGER, short_text VARCHAR(300), long_text " + GetParam().longText +
       ")");
  // Empty, bound column sized, longer than a bound buffer may be, and long enough to cross the
  // size where wide parameters become long ones.
  const std::vector<std::string> texts = {"", sampleText(300), sampleText(1500), sampleText(5000)};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The short column holds at most 300 characters, so the longer samples are cut for it while
    // the long column gets them whole.
    const std::string shortText = texts[i].substr(0, 300);
    exec("INSERT INTO texts VALUES (?, ?, ?)", {static_cast<std::int64_t>(i), shortText, texts[i]});
  }
  const auto read = rows("SELECT id, short_text, long_text FROM texts ORDER BY id");
  ASSERT_EQ(read.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(read[i][1], sql::Value(bytes(texts[i].substr(0, 300)))) << i;
    EXPECT_EQ(read[i][2], sql::Value(bytes(texts[i]))) << i;
  }
}

TEST_P(BackendTest, NullsAndLongTextsAroundAnUnboundedColumn) {
  // The second of four columns has no size limit: only the first is bound, the other three are
  // read after each fetch, in pieces where they are long.
  exec("CREATE TABLE four (id INTEGER, memo " + GetParam().longText +
       ", n INTEGER, code VARCHAR(10))");
  exec("INSERT INTO four VALUES (?, ?, ?, ?)",
       {std::int64_t{1}, sampleText(3000), std::int64_t{10}, std::string("c1")});
  exec("INSERT INTO four VALUES (?, ?, ?, ?)",
       {sql::Null{}, sql::Null{}, sql::Null{}, sql::Null{}});
  // Empty texts must come back as empty and not as NULL; the row before, all NULL, makes the
  // difference visible.
  exec("INSERT INTO four VALUES (?, ?, ?, ?)",
       {std::int64_t{3}, std::string(), std::int64_t{30}, std::string()});

  // Sorting by n fixes the order as NULL, 10, 30, which is the order the checks below index.
  const auto read = rows("SELECT id, memo, n, code FROM four ORDER BY n");
  ASSERT_EQ(read.size(), 3U);
  const sql::Value null = sql::Null{};
  // NULL sorts first in both databases.
  EXPECT_EQ(read[0], (sql::Row{null, null, null, null}));
  EXPECT_EQ(read[1],
            (sql::Row{std::int64_t{1}, bytes(sampleText(3000)), std::int64_t{10}, bytes("c1")}));
  EXPECT_EQ(read[2], (sql::Row{std::int64_t{3}, bytes(""), std::int64_t{30}, bytes("")}));
}

TEST_P(BackendTest, AColumnNameOf200CharactersIsReturnedWhole) {
  // The sample is all lower-case letters, so it works as a column alias without quotes.
  const std::string name = sampleText(200);
  auto rows = pool_->Query("SELECT 1 AS " + name);
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_THAT(rows->Columns(), ElementsAre(name));
}

TEST_P(BackendTest, AQueryRunAgainWhileItsRowsAreOpenUsesAFreshHandle) {
  exec("CREATE TABLE t (n INTEGER)");
  exec("INSERT INTO t VALUES (1)");
  exec("INSERT INTO t VALUES (2)");
  // Taken after the pool has opened its connection, so the later differences count only what this
  // test opens itself.
  const odbc::Stats before = odbc::CurrentStats();

  auto conn = sql::FindDriver("odbc")->Open(connectionText_);
  ASSERT_TRUE(conn) << conn.error().message();
  auto stmt = (*conn)->Prepare("SELECT n FROM t WHERE n >= ? ORDER BY n");
  ASSERT_TRUE(stmt);
  auto first = (*stmt)->Query({std::int64_t{1}});
  ASSERT_TRUE(first) << first.error().message();
  sql::Row row;
  ASSERT_TRUE(*(*first)->Next(row));
  EXPECT_EQ(row, (sql::Row{std::int64_t{1}}));

  // The first rows are still open, so running the statement again must not reuse their handle. The
  // count therefore rises to two above the start, and each result keeps its own position.
  auto second = (*stmt)->Query({std::int64_t{2}});
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(odbc::CurrentStats().StmtCount, before.StmtCount + 2);
  ASSERT_TRUE(*(*second)->Next(row));
  EXPECT_EQ(row, (sql::Row{std::int64_t{2}}));
  ASSERT_TRUE(*(*first)->Next(row));  // the earlier rows read on
  EXPECT_EQ(row, (sql::Row{std::int64_t{2}}));
  // The first query matched 1 and 2. Both have been read, so the next call reports the end,
  // undisturbed by the second query.
  EXPECT_FALSE(*(*first)->Next(row));

  ASSERT_TRUE((*first)->Close());  // the old handle goes with its rows
  EXPECT_EQ(odbc::CurrentStats().StmtCount, before.StmtCount + 1);
  // Closing a statement while its rows are open leaves the handle to those rows; it is released
  // when they close.
  ASSERT_TRUE((*stmt)->Close());  // the new one stays for its open rows
  EXPECT_EQ(odbc::CurrentStats().StmtCount, before.StmtCount + 1);
  ASSERT_TRUE((*second)->Close());
  ASSERT_TRUE((*conn)->Close());
  // Compares the whole set of counts, so a leaked connection shows up as well as a leaked
  // statement.
  EXPECT_EQ(odbc::CurrentStats(), before);
}

TEST_P(BackendTest, UpdatesReportTheRowsTheyChanged) {
  exec("CREATE TABLE t (n INTEGER, s VARCHAR(10))");
  exec("INSERT INTO t VALUES (1, 'a')");
  exec("INSERT INTO t VALUES (2, 'a')");
  // No row has n = 9. An update that matches nothing succeeds with a count of zero and is not an
  // error.
  auto none = pool_->Exec("UPDATE t SET s = ? WHERE n = ?", {std::string("b"), std::int64_t{9}});
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(*none->RowsAffected(), 0);
  auto both = pool_->Exec("UPDATE t SET s = ? WHERE n > ?", {std::string("b"), std::int64_t{0}});
  ASSERT_TRUE(both) << both.error().message();
  EXPECT_EQ(*both->RowsAffected(), 2);
  // The inserted id is not available through this driver, and asking for it gives an error instead
  // of a made-up number.
  EXPECT_EQ(both->LastInsertId().error().message(), "not implemented");
}

TEST_P(BackendTest, FailuresNameTheCallAndCarryTheDriversRecords) {
  exec("CREATE TABLE t (n INTEGER)");
  // Two values for one placeholder: the message gives the number passed first and the number
  // expected second.
  auto wrongCount = pool_->Exec("INSERT INTO t VALUES (?) ", {std::int64_t{1}, std::int64_t{2}});
  ASSERT_FALSE(wrongCount);
  EXPECT_EQ(wrongCount.error().message(), "wrong number of arguments 2, 1 expected");

  auto missing = pool_->Exec("INSERT INTO nosuch VALUES (?)", {std::int64_t{1}});
  ASSERT_FALSE(missing);
  // Depending on the driver, an unknown table is noticed when preparing or when executing, so
  // either call name is accepted, followed by a five-character SQLSTATE in braces.
  EXPECT_THAT(missing.error().message(),
              MatchesRegex("SQL(Prepare|Execute): \\{[0-9A-Z]{5}\\} .+"));
  EXPECT_THAT(missing.error().message(), HasSubstr("nosuch"));
  // The first record's SQLSTATE stays on the error as its code, for callers that decide on it.
  const utils::StoreCode& code = missing.error().code();
  EXPECT_EQ(code.sqlState.size(), 5U);
  EXPECT_THAT(missing.error().message(), HasSubstr("{" + code.sqlState + "}"));

  auto syntax = pool_->Query("SELEC n FROM t");
  ASSERT_FALSE(syntax);
  EXPECT_THAT(syntax.error().message(), MatchesRegex("SQL(Prepare|Execute): \\{[0-9A-Z]{5}\\} .+"));
  // The count is absolute, not relative to a start value: the failed statements must have freed
  // their handles, and no other statement may be open in the process.
  EXPECT_EQ(odbc::CurrentStats().StmtCount, 0);
}

TEST_P(BackendTest, TransactionsCommitRollBackAndRefuseMisuse) {
  exec("CREATE TABLE t (n INTEGER)");
  // Counts through the pool, on a different connection from the one under test, so it sees
  // committed rows only. It is called only while no transaction is open on the other one.
  const auto count = [&] {
    const auto read = rows("SELECT COUNT(*) FROM t");
    return read.empty() ? sql::Value() : read[0][0];
  };
  auto conn = sql::FindDriver("odbc")->Open(connectionText_);
  ASSERT_TRUE(conn) << conn.error().message();
  // Runs on the tested connection, so the row belongs to whatever transaction is open there, or is
  // committed at once when there is none.
  const auto insert = [&](std::int64_t n) {
    auto stmt = (*conn)->Prepare("INSERT INTO t VALUES (?)");
    ASSERT_TRUE(stmt) << stmt.error().message();
    ASSERT_TRUE((*stmt)->Exec({n}));
    ASSERT_TRUE((*stmt)->Close());
  };

  auto rolledBack = (*conn)->Begin();
  ASSERT_TRUE(rolledBack) << rolledBack.error().message();
  // The refused second Begin must leave the first transaction intact, since the insert and
  // rollback that follow still depend on it.
  EXPECT_EQ((*conn)->Begin().error().message(), "already in a transaction");
  insert(1);
  ASSERT_TRUE((*rolledBack)->Rollback());
  EXPECT_EQ(count(), sql::Value(std::int64_t{0}));
  // A transaction can be ended once; after the rollback a commit is refused.
  EXPECT_EQ((*rolledBack)->Commit().error().message(), "not in a transaction");

  auto committed = (*conn)->Begin();
  ASSERT_TRUE(committed);
  insert(2);
  ASSERT_TRUE((*committed)->Commit());
  EXPECT_EQ(count(), sql::Value(std::int64_t{1}));

  // Back in autocommit: this insert stands on its own.
  insert(3);
  EXPECT_EQ(count(), sql::Value(std::int64_t{2}));

  // Closing with a transaction open rolls it back.
  auto abandoned = (*conn)->Begin();
  ASSERT_TRUE(abandoned);
  insert(4);
  ASSERT_TRUE((*conn)->Close());
  // Rows 2 and 3 remain. Row 1 was rolled back, and row 4 went with the closed connection.
  EXPECT_EQ(count(), sql::Value(std::int64_t{2}));
  EXPECT_TRUE((*conn)->IsValid());
}

}  // namespace
}  // namespace qivo::testing

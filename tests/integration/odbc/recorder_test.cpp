// The calls the odbc driver makes, as a driver behind unixODBC receives them: the recording
// driver logs them. It is registered under its own name and under the Visual FoxPro driver's,
// whose binding rules no other driver on this machine can show.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "odbc_drivers.hpp"
#include "sql/odbc/db_odbc.hpp"
#include "sql/odbc/driver.hpp"
#include "sql/odbc/handle.hpp"
#include "sql/pool.hpp"
#include "support/temp_folder.hpp"
#include "utils/time_format.hpp"

namespace qivo::odbc {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Checks which ODBC calls the driver under test makes, by sending statements through the real
// driver manager to the recording driver and reading its log back by line prefix. The SourceDB
// folder links a connection to its log, so tests that compare two connections give each a folder.
// Comments inside the statement text steer the recording driver's answers. SetUp has to register
// the drivers before a pool or connection is opened. plainPool and foxProPool choose the binding
// rules, the parameterised cases send one value through either, and the closing checks compare the
// counts of live handles.
std::vector<std::string> callsStartingWith(const fs::path& folder, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& line : testing::RecordedCalls(folder)) {
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::RegisterTestOdbcDrivers();
    ASSERT_TRUE(Register());
  }

  // A pool on the recording driver under its own name: the plain binding rules.
  std::shared_ptr<sql::Pool> plainPool(const fs::path& folder) {
    auto pool = sql::Pool::Open("odbc", "Driver={Qivo Recorder}; SourceDB=" + folder.string());
    EXPECT_TRUE(pool) << pool.error().message();
    return pool ? *pool : nullptr;
  }

  // Goes through OpenODBC, which writes the connection text and sends the lock-retry statement
  // itself. The log therefore begins with a connect, a prepare and an execute that the test did
  // not ask for, but with no bind line.
  std::shared_ptr<sql::Pool> foxProPool(const fs::path& folder) {
    auto pool = OpenODBC(folder.string());
    EXPECT_TRUE(pool) << pool.error().message();
    return pool ? *pool : nullptr;
  }

  // GoogleTest builds a new fixture object for each test, so a log is not shared between tests and
  // BindingTest can expect exactly one bind line.
  testing::TempFolder temp_;
};

TEST_F(RecorderTest, OpenODBCConnectsWithTheFoxProTextAndSetsReprocessOnTheCheckedConnection) {
  // The blanks in the name show that the path reaches the driver whole and unquoted; the recording
  // driver reads it up to the next semicolon.
  const fs::path folder = temp_.path() / "dbf con espacios";
  fs::create_directory(folder);
  auto pool = foxProPool(folder);
  ASSERT_NE(pool, nullptr);

  EXPECT_THAT(testing::RecordedCalls(folder),
              ElementsAre("connect Driver={Microsoft Visual FoxPro Driver}; SourceType=DBF; "
                          "SourceDB=" +
                              folder.string() +
                              "; Exclusive=No; Collate=Machine; NULL=NO; DELETED=YES; "
                              "BACKGROUNDFETCH=NO;",
                          "prepare SET REPROCESS TO 30", "execute"));
  const sql::PoolStats stats = pool->Stats();
  EXPECT_EQ(stats.open, 1);
  // The connection that OpenODBC checked goes back to the pool as idle instead of being thrown
  // away.
  EXPECT_EQ(stats.idle, 1);
  EXPECT_EQ(stats.maxOpen, 50);
  EXPECT_EQ(stats.maxIdle, 50);

  // While rows hold the first connection, a statement runs on a second one, which never got the
  // lock-retry setting.
  auto rows = pool->Query("SELECT /*result guid*/");
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_TRUE(pool->Exec("UPDATE arts SET existencia=1"));
  const std::vector<std::string> calls = testing::RecordedCalls(folder);
  // Starting one past the beginning skips the first connect line, so the search finds the second
  // connection. The rows are not read meanwhile, so the lines from there on belong to the UPDATE.
  const auto second = std::find_if(calls.begin() + 1, calls.end(), [](const std::string& line) {
    return line.rfind("connect ", 0) == 0;
  });
  ASSERT_NE(second, calls.end());
  EXPECT_EQ(std::count(second, calls.end(), "prepare SET REPROCESS TO 30"), 0);
  EXPECT_EQ(pool->Stats().open, 2);

  ASSERT_TRUE(rows->Close());
  ASSERT_TRUE(pool->Close());
  // One disconnect per connection. The rows are closed first so that their connection is back in
  // the pool when it closes.
  EXPECT_EQ(callsStartingWith(folder, "disconnect").size(), 2U);
  // The middle figure is the number of live connections. The first stays 1 once Register has run,
  // even with no connection open.
  EXPECT_EQ(CurrentStats(), (Stats{1, 0, 0}));
}

TEST_F(RecorderTest, OpenODBCReportsAFailureAndLeavesNothingOpen) {
  // The error log is looked for in a logs folder under the working folder, so both have to be in
  // place before OpenODBC fails.
  fs::create_directory(temp_.path() / "logs");
  testing::WorkingFolder cwd(temp_.path());
  const fs::path missing = temp_.path() / "no existe";

  auto pool = OpenODBC(missing.string());
  ASSERT_FALSE(pool);
  // The text is built from the ODBC function's name, the SQLSTATE in braces and the driver's own
  // message.
  EXPECT_EQ(pool.error().message(),
            "SQLDriverConnect: {HY000} Invalid path or file name: " + missing.string());
  EXPECT_EQ(CurrentStats(), (Stats{1, 0, 0}));
  const std::string log = testing::ReadFile(
      temp_.path() / "logs" / (utils::LocalDate(std::chrono::system_clock::now()) + ".error.log"));
  EXPECT_THAT(log, HasSubstr("Invalid path or file name"));

  // A semicolon in the folder would let the rest of its name set connection keywords.
  auto injected = OpenODBC((temp_.path() / "x; Exclusive=Yes").string());
  // This folder does not exist either, so the driver would have answered with the path error
  // above. The different message shows that OpenODBC refuses the name before it connects.
  ASSERT_FALSE(injected);
  EXPECT_THAT(injected.error().message(),
              StartsWith("La ruta de las tablas DBF no puede contener"));
  EXPECT_EQ(CurrentStats(), (Stats{1, 0, 0}));
}

// One SQLBindParameter call as the driver received it.
struct BindCase {
  // Becomes part of the GoogleTest name, so it has to be unique and made of letters and digits.
  std::string name;
  bool foxPro;
  // Written as type:size:digits, for instance 12:255:0. When empty, SQLDescribeParam fails and the
  // driver has to choose the SQL type from the value alone.
  std::string describe;  // the recording driver's answer to SQLDescribeParam, if any
  sql::Value value;
  std::string expected;  // the log line without "bind 1 io=1 "; "..." ends a prefix
};

// Lets GoogleTest print the case's name in a failure instead of the raw bytes of the struct. It
// has to stand in the namespace of BindCase to be found.
std::ostream& operator<<(std::ostream& out, const BindCase& c) { return out << c.name; }

// Takes its pools from RecorderTest. WithParamInterface adds only the parameter, where
// TestWithParam would bring in a second ::testing::Test base.
class BindingTest : public RecorderTest, public ::testing::WithParamInterface<BindCase> {};

// Sends one value and compares the single bind line it causes. The FoxPro cases also pin how date
// escapes are told from text: "{d '1899-12-30'}" has 16 characters and goes as type 91, the same
// form with a trailing blank has 17 and goes as type 1, and 16 ordinary letters stay type 1, so
// neither the opening nor the length is enough alone. A timestamp escape has 26 characters and
// goes as type 93.
TEST_P(BindingTest, HandsTheDriverTheseArguments) {
  const BindCase& c = GetParam();
  auto pool = c.foxPro ? foxProPool(temp_.path()) : plainPool(temp_.path());
  ASSERT_NE(pool, nullptr);
  // The added comment must not contain a question mark, since the recording driver counts each one
  // in the text as a parameter.
  const std::string describe = c.describe.empty() ? "" : " /*describe " + c.describe + "*/";
  auto result = pool->Exec("INSERT INTO t (c) VALUES (?)" + describe, {c.value});
  ASSERT_TRUE(result) << result.error().message();

  const std::vector<std::string> binds = callsStartingWith(temp_.path(), "bind ");
  ASSERT_EQ(binds.size(), 1U);
  // Drops the 12 characters that are the same for each case: the first parameter, bound as input.
  const std::string line = binds[0].substr(std::string("bind 1 io=1 ").size());
  // Only the three dots are cut, so the blank before them still has to match. It keeps an expected
  // "size=3 " from accepting size=30.
  if (c.expected.ends_with("...")) {
    EXPECT_THAT(line, StartsWith(c.expected.substr(0, c.expected.size() - 3)));
  } else {
    EXPECT_EQ(line, c.expected);
  }
}

// Plain ASCII, so n is at once the number of bytes, of characters and of UTF-16 units.
std::string repeat(std::size_t n) { return std::string(n, 'x'); }

// Several cases sit on both sides of a limit: 2147483646 goes as a 4-byte integer but 2147483647
// as an 8-byte one, plain text of 3999 units as type -8 but 4000 as -10, FoxPro text of 253 as
// type 1 but 254 as -1. For text, size counts UTF-16 units and buflen bytes: n with tilde, a and
// one emoji are 1 + 1 + 2 = 4 units, hence size=4 and buflen=8. data shows memory in little-endian
// order, so 5 reads 05000000. The timestamp's offset of -18000 leaves no trace in the bytes.
const BindCase kBindCases[] = {
    // The plain rules.
    {"Null", false, "", sql::Null{},
     "ctype=-8 sqltype=-8 size=1 decimal=0 buflen=0 ind=NULL data=none"},
    {"SmallInteger", false, "", std::int64_t{5},
     "ctype=4 sqltype=4 size=4 decimal=0 buflen=0 ind=none data=05000000"},
    {"LargestBelowInt32Max", false, "", std::int64_t{2147483646},
     "ctype=4 sqltype=4 size=4 decimal=0 buflen=0 ind=none data=feffff7f"},
    {"Int32Max", false, "", std::int64_t{2147483647},
     "ctype=-25 sqltype=-5 size=8 decimal=0 buflen=0 ind=none data=ffffff7f00000000"},
    {"Int32Min", false, "", std::int64_t{-2147483648LL},
     "ctype=-25 sqltype=-5 size=8 decimal=0 buflen=0 ind=none data=00000080ffffffff"},
    {"SmallestAboveInt32Min", false, "", std::int64_t{-2147483647},
     "ctype=4 sqltype=4 size=4 decimal=0 buflen=0 ind=none data=01000080"},
    {"Double", false, "", 1.5,
     "ctype=8 sqltype=8 size=8 decimal=0 buflen=0 ind=none data=000000000000f83f"},
    {"True", false, "", true, "ctype=-7 sqltype=-7 size=1 decimal=0 buflen=0 ind=none data=01"},
    {"False", false, "", false, "ctype=-7 sqltype=-7 size=1 decimal=0 buflen=0 ind=none data=00"},
    {"Timestamp", false, "", sql::DateTime{2019, 8, 31, 10, 11, 12, 500000000, -18000},
     "ctype=93 sqltype=93 size=23 decimal=3 buflen=0 ind=none "
     "data=e30708001f000a000b000c000065cd1d"},
    {"EmptyText", false, "", std::string(),
     "ctype=-8 sqltype=-9 size=1 decimal=0 buflen=0 ind=0 data="},
    {"OneCharacter", false, "", std::string("a"),
     "ctype=-8 sqltype=-9 size=1 decimal=0 buflen=2 ind=2 data=6100"},
    {"TextAsUtf16", false, "",
     std::string("\xc3\xb1"
                 "a\xf0\x9f\x98\x80"),
     "ctype=-8 sqltype=-8 size=4 decimal=0 buflen=8 ind=8 data=f10061003dd800de"},
    {"Text3999", false, "", repeat(3999), "ctype=-8 sqltype=-8 size=3999 decimal=0 ..."},
    {"Text4000", false, "", repeat(4000), "ctype=-8 sqltype=-10 size=4000 decimal=0 ..."},
    {"DateEscapeIsPlainText", false, "", std::string("{d '1899-12-30'}"),
     "ctype=-8 sqltype=-8 size=16 decimal=0 ..."},
    {"Bytes", false, "", sql::Bytes{std::string("\x01\x00\xff", 3)},
     "ctype=-2 sqltype=-2 size=3 decimal=0 buflen=3 ind=3 data=0100ff"},
    {"EmptyBytes", false, "", sql::Bytes{},
     "ctype=-2 sqltype=-2 size=1 decimal=0 buflen=0 ind=0 data="},
    {"LongBytes", false, "", sql::Bytes{std::string(8000, 'b')},
     "ctype=-2 sqltype=-4 size=8000 decimal=0 ..."},
    // What the driver described.
    {"DescribedText", false, "12:255:0", std::string("abc"),
     "ctype=-8 sqltype=12 size=3 decimal=0 buflen=6 ind=6 data=610062006300"},
    {"DescribedUnlimitedWideText", false, "-9:0:0", std::string("abc"),
     "ctype=-8 sqltype=-10 size=3 ..."},
    {"DescribedUnlimitedText", false, "12:0:0", std::string("abc"),
     "ctype=-8 sqltype=-1 size=3 ..."},
    {"DescribedUnlimitedBinary", false, "-3:0:0", sql::Bytes{"ab"},
     "ctype=-2 sqltype=-4 size=2 ..."},
    {"DescribedBinary", false, "-3:10:0", sql::Bytes{"ab"}, "ctype=-2 sqltype=-3 size=2 ..."},
    {"DescribedTimestampDigits", false, "93:27:7", sql::DateTime{2019, 8, 31, 0, 0, 0, 0, 0},
     "ctype=93 sqltype=93 size=27 decimal=7 ..."},
    {"DescribedTimestampWithoutDigits", false, "93:19:0", sql::DateTime{2019, 8, 31, 0, 0, 0, 0, 0},
     "ctype=93 sqltype=93 size=23 decimal=3 ..."},
    {"TimestampDescribedAsText", false, "12:255:5", sql::DateTime{2019, 8, 31, 0, 0, 0, 0, 0},
     "ctype=93 sqltype=93 size=23 decimal=3 ..."},
    // The Visual FoxPro rules.
    {"FoxProNull", true, "", sql::Null{},
     "ctype=-8 sqltype=-8 size=1 decimal=0 buflen=0 ind=NULL data=none"},
    {"FoxProSmallIntegerAsDouble", true, "", std::int64_t{5},
     "ctype=8 sqltype=8 size=4 decimal=0 buflen=0 ind=none data=0000000000001440"},
    {"FoxProNegativeIntegerAsDouble", true, "", std::int64_t{-2147483647},
     "ctype=8 sqltype=8 size=4 decimal=0 buflen=0 ind=none data=0000c0ffffffdfc1"},
    {"FoxProInt32Max", true, "", std::int64_t{2147483647},
     "ctype=-25 sqltype=-5 size=8 decimal=0 buflen=0 ind=none data=ffffff7f00000000"},
    {"FoxProText", true, "", std::string("abc"),
     "ctype=-8 sqltype=1 size=3 decimal=0 buflen=6 ind=6 data=610062006300"},
    {"FoxProEmptyText", true, "", std::string(),
     "ctype=-8 sqltype=1 size=1 decimal=0 buflen=0 ind=0 data="},
    {"FoxProText253", true, "", repeat(253), "ctype=-8 sqltype=1 size=253 ..."},
    {"FoxProText254", true, "", repeat(254), "ctype=-8 sqltype=-1 size=254 ..."},
    {"FoxProText300", true, "", repeat(300), "ctype=-8 sqltype=-1 size=300 ..."},
    {"FoxProText5000", true, "", repeat(5000), "ctype=-8 sqltype=-1 size=5000 ..."},
    {"FoxProSixteenCharactersStayChar", true, "", std::string("abcdefghijklmnop"),
     "ctype=-8 sqltype=1 size=16 ..."},
    {"FoxProEmptyDate", true, "", std::string("{d '1899-12-30'}"),
     "ctype=-8 sqltype=91 size=16 decimal=0 buflen=32 ind=32 ..."},
    {"FoxProDateEvenWhenDescribed", true, "12:255:0", std::string("{d '2019-08-31'}"),
     "ctype=-8 sqltype=91 size=16 ..."},
    {"FoxProDateOfWrongLength", true, "", std::string("{d '2019-08-31'} "),
     "ctype=-8 sqltype=1 size=17 ..."},
    {"FoxProTimestamp", true, "", std::string("{ts '2019-08-31 10:11:12'}"),
     "ctype=-8 sqltype=93 size=26 decimal=0 buflen=52 ind=52 ..."},
    {"FoxProDouble", true, "", 12.25,
     "ctype=8 sqltype=8 size=8 decimal=0 buflen=0 ind=none data=0000000000802840"},
    {"FoxProBoolean", true, "", true,
     "ctype=-7 sqltype=-7 size=1 decimal=0 buflen=0 ind=none data=01"},
};

// Names each test after its case, where GoogleTest would otherwise number them.
INSTANTIATE_TEST_SUITE_P(Values, BindingTest, ::testing::ValuesIn(kBindCases),
                         [](const ::testing::TestParamInfo<BindCase>& c) { return c.param.name; });

TEST_F(RecorderTest, FoxProRulesFollowTheConnectionNotTheLatestOpen) {
  const fs::path fox = temp_.path() / "fox";
  const fs::path plain = temp_.path() / "plain";
  fs::create_directory(fox);
  fs::create_directory(plain);
  // Both pools stay open together, each with its own folder and so its own log.
  auto foxPool = foxProPool(fox);
  auto plainPool_ = plainPool(plain);
  ASSERT_NE(foxPool, nullptr);
  ASSERT_NE(plainPool_, nullptr);
  // The plain connection is opened after the FoxPro one.
  ASSERT_TRUE(plainPool_->Exec("INSERT INTO t (c) VALUES (?)", {std::string("abc")}));
  // The FoxPro insert runs last on purpose. If the rules hung on a process-wide setting, the plain
  // connection opened just before would have changed it and "abc" would go as type -8 here too.
  ASSERT_TRUE(foxPool->Exec("INSERT INTO t (c) VALUES (?)", {std::string("abc")}));
  EXPECT_THAT(callsStartingWith(plain, "bind "),
              ElementsAre(HasSubstr("ctype=-8 sqltype=-8 size=3")));
  EXPECT_THAT(callsStartingWith(fox, "bind "), ElementsAre(HasSubstr("ctype=-8 sqltype=1 size=3")));
}

TEST_F(RecorderTest, WrongNumberOfArgumentsBindsAndExecutesNothing) {
  auto pool = plainPool(temp_.path());
  ASSERT_NE(pool, nullptr);
  // The recording driver counts two question marks against one argument. The statement is
  // prepared, but the check comes before the first bind, so no half-bound statement can run.
  auto result = pool->Exec("UPDATE t SET a=? WHERE b=?", {std::int64_t{1}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "wrong number of arguments 1, 2 expected");
  EXPECT_THAT(callsStartingWith(temp_.path(), "bind "), ::testing::IsEmpty());
  EXPECT_THAT(callsStartingWith(temp_.path(), "execute"), ::testing::IsEmpty());
}

TEST_F(RecorderTest, ExecutionFailuresCarryEveryDiagnosticRecord) {
  auto pool = plainPool(temp_.path());
  ASSERT_NE(pool, nullptr);
  // Two SQLSTATEs give two diagnostic records. The error must join both, in order, with a line
  // break between them.
  auto result = pool->Exec("UPDATE t SET a=1 /*fail 01000,HY000*/");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "SQLExecute: {01000} recorded failure 01000\n{HY000} recorded failure HY000");
  EXPECT_EQ(pool->Stats().idle, 1);  // an ordinary failure keeps the connection

  // SQL_NO_DATA: a searched update that found no row.
  auto none = pool->Exec("UPDATE t SET a=1 WHERE 0=1 /*nodata*/ /*rows 0*/");
  // ODBC reports an update that touched no row with a code other than success, and the driver must
  // not turn that into an error.
  ASSERT_TRUE(none) << none.error().message();
  // The count comes from the rows comment; without it the recording driver would answer 1.
  EXPECT_EQ(*none->RowsAffected(), 0);
  EXPECT_EQ(none->LastInsertId().error().message(), "not implemented");
}

TEST_F(RecorderTest, LinkFailureInAnyRecordIsABadConnectionThatThePoolRetries) {
  auto driver = sql::FindDriver("odbc");
  // Works on a bare connection, without the pool, to see the error of one single attempt before
  // retries come into play.
  auto conn = driver->Open("Driver={Qivo Recorder}; SourceDB=" + temp_.path().string());
  ASSERT_TRUE(conn) << conn.error().message();
  // The link failure stands second, behind a mere warning state, so a driver that looked at the
  // first record alone would miss it. Prepare still succeeds, as only SQLExecute reads the fail
  // comment.
  auto stmt = (*conn)->Prepare("UPDATE t SET a=1 /*fail 01000,08S01*/");
  ASSERT_TRUE(stmt);
  auto result = (*stmt)->Exec({});
  ASSERT_FALSE(result);
  EXPECT_TRUE(sql::IsBadConn(result.error())) << result.error().message();
  ASSERT_TRUE((*stmt)->Close());
  ASSERT_TRUE((*conn)->Close());

  // Through a pool: two tries on any connection, one on a new one, each broken one dropped.
  auto pool = plainPool(temp_.path());
  ASSERT_NE(pool, nullptr);
  // The connection opened directly above logged to the same folder, so only the difference counts.
  const std::size_t connectsBefore = callsStartingWith(temp_.path(), "connect ").size();
  auto pooled = pool->Exec("UPDATE t SET a=1 /*fail 01000,08S01*/");
  ASSERT_FALSE(pooled);
  EXPECT_TRUE(sql::IsBadConn(pooled.error()));
  // Each attempt loses its connection and the next has to open another. Three new connects also
  // show that plainPool had not connected yet; an idle connection at the start would have left
  // two.
  EXPECT_EQ(callsStartingWith(temp_.path(), "connect ").size() - connectsBefore, 3U);
  EXPECT_EQ(pool->Stats().open, 0);
  EXPECT_EQ(CurrentStats(), (Stats{1, 0, 0}));
}

TEST_F(RecorderTest, OddColumnAnswersBecomeValuesOrErrors) {
  auto pool = plainPool(temp_.path());
  ASSERT_NE(pool, nullptr);

  auto guid = pool->QueryRow("SELECT id FROM t /*result guid*/");
  ASSERT_TRUE(guid) << guid.error().message();
  EXPECT_EQ((*guid)[0], sql::Value(std::string("6f9619ff-8b86-d011-b42d-00c04fc964ff")));

  auto badLength = pool->QueryRow("SELECT n FROM t /*result badlength*/");
  ASSERT_FALSE(badLength);
  // The message counts columns from 0, while ODBC numbers them from 1.
  EXPECT_EQ(badLength.error().message(), "wrong column #0 length 2 returned, 4 expected");

  auto noTotal = pool->QueryRow("SELECT memo FROM t /*result nototal*/");
  ASSERT_TRUE(noTotal) << noTotal.error().message();
  // The value comes in pieces whose total is not announced, so the driver has to go on until a
  // piece ends it. With a 1024-byte buffer the pieces hold 1023, 1023 and 454 bytes, as the
  // terminator takes one byte of the buffer.
  EXPECT_EQ((*noTotal)[0], sql::Value(sql::Bytes{std::string(2500, 'm')}));

  auto unknown = pool->QueryRow("SELECT x FROM t /*result unknowntype*/");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unsupported column type 1234");

  auto noResult = pool->Query("UPDATE t SET a=1");
  ASSERT_FALSE(noResult);
  // Without a result comment the execution leaves no columns, which is how Query can tell that
  // there is nothing to read.
  EXPECT_EQ(noResult.error().message(), "Stmt did not create a result set");
  // After these errors only the pool's own connections are left alive.
  EXPECT_EQ(CurrentStats(), (Stats{1, pool->Stats().open, 0}));
}

// By default ODBC lets SQLGetData read only columns behind the last bound one, in rising order. As
// memo has no size to bind a buffer for, n and code behind it must be read this way too, although
// their sizes are known.
TEST_F(RecorderTest, ColumnsFromTheFirstUnboundedOneOnAreReadAfterEachFetch) {
  auto pool = plainPool(temp_.path());
  ASSERT_NE(pool, nullptr);
  auto rows = pool->Query("SELECT id, memo, n, code FROM t /*result fourcols*/");
  ASSERT_TRUE(rows) << rows.error().message();
  std::vector<sql::Row> read;
  for (;;) {
    auto more = rows->Next();
    ASSERT_TRUE(more) << more.error().message();
    if (!*more) break;
    read.push_back(rows->Values());
  }
  ASSERT_EQ(read.size(), 2U);
  // Row 2 is built from its id: 1500 times the letter two after 'a', then 2 * 10, then "c2".
  EXPECT_EQ(read[1], (sql::Row{std::int64_t{2}, sql::Bytes{std::string(1500, 'c')},
                               std::int64_t{20}, sql::Bytes{"c2"}}));

  // Only the first column is bound; then, per row, columns 2 (in two pieces), 3 and 4 in order.
  std::vector<std::string> reading;
  // Keeps only the calls that read data, so connecting and preparing do not disturb the
  // comparison.
  for (const std::string& line : testing::RecordedCalls(temp_.path())) {
    if (line.rfind("bindcol", 0) == 0 || line == "fetch" || line.rfind("getdata", 0) == 0) {
      reading.push_back(line);
    }
  }
  // memo holds 1500 bytes: the first piece fills 1023 of the 1024-byte buffer and the second
  // brings the other 477. The 11 bytes for code are its size of 10 plus the terminator.
  const std::vector<std::string> perRow = {
      "fetch",
      "getdata 2 ctype=1 buflen=1024",
      "getdata 2 ctype=1 buflen=1024",
      "getdata 3 ctype=4 buflen=8",
      "getdata 4 ctype=1 buflen=11",
  };
  std::vector<std::string> expected = {"bindcol 1 ctype=4 buflen=8"};
  for (int row = 0; row < 2; ++row) expected.insert(expected.end(), perRow.begin(), perRow.end());
  // The last fetch finds no row, so no read follows it. The single bindcol line at the front shows
  // that the binding is kept from row to row.
  expected.push_back("fetch");
  EXPECT_EQ(reading, expected);
}

TEST_F(RecorderTest, ClosingAConnectionRollsItsTransactionBackFirst) {
  auto conn =
      sql::FindDriver("odbc")->Open("Driver={Qivo Recorder}; SourceDB=" + temp_.path().string());
  ASSERT_TRUE(conn);
  auto tx = (*conn)->Begin();
  ASSERT_TRUE(tx);
  // The transaction is left open on purpose, so Close has to end it.
  ASSERT_TRUE((*conn)->Close());
  const std::vector<std::string> calls = testing::RecordedCalls(temp_.path());
  // One connect line and four more. The count is asserted first because the range below starts one
  // past the beginning. Of those four, endtran 1 is the rollback; autocommit comes back on only
  // after it and before the disconnect.
  ASSERT_EQ(calls.size(), 5U);
  EXPECT_THAT(std::vector(calls.begin() + 1, calls.end()),
              ElementsAre("autocommit 0", "endtran 1", "autocommit 1", "disconnect"));
}

TEST_F(RecorderTest, AClosedStatementRefusesWork) {
  auto conn =
      sql::FindDriver("odbc")->Open("Driver={Qivo Recorder}; SourceDB=" + temp_.path().string());
  ASSERT_TRUE(conn);
  auto stmt = (*conn)->Prepare("UPDATE t SET a=? WHERE b=?");
  ASSERT_TRUE(stmt);
  // The count is the number of question marks that SQLNumParams finds in the prepared text.
  EXPECT_EQ((*stmt)->NumInput(), 2);
  ASSERT_TRUE((*stmt)->Close());
  // The statement object outlives its handle: after Close it still answers, with -1 or an error.
  EXPECT_EQ((*stmt)->NumInput(), -1);
  EXPECT_EQ((*stmt)->Close().error().message(), "Stmt is already closed");
  EXPECT_EQ((*stmt)->Exec({}).error().message(), "Stmt is closed");
  ASSERT_TRUE((*conn)->Close());
  EXPECT_EQ(CurrentStats(), (Stats{1, 0, 0}));
}

TEST_F(RecorderTest, TheDriverIsRegisteredOnce) {
  ASSERT_TRUE(Register());  // a second call answers the first outcome
  auto again = Driver::initDriver();
  ASSERT_TRUE(again);
  // The name decides: a different driver object under a taken name is refused, and the caller
  // still has to close it.
  EXPECT_EQ(sql::RegisterDriver("odbc", *again).error().message(),
            "sql: driver odbc registered twice");
  // The extra driver must be closed, or the handle count below would not be back at its starting
  // figure.
  ASSERT_TRUE((*again)->Close());
  EXPECT_EQ(CurrentStats(), (Stats{1, 0, 0}));
  EXPECT_EQ(sql::Pool::Open("nada", "x").error().message(), "sql: unknown driver \"nada\"");
}

}  // namespace
}  // namespace qivo::odbc

// Writing tables the way FoxPro does: header count, date and end mark, autoincrement counters,
// memos, NULLs, code pages, the lock bytes of the shared-access protocol and the tables that must
// not be written.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "dbf/table/file.hpp"
#include "dbf/table/lock.hpp"
#include "dbf/table/table.hpp"
#include "unit/dbf/dbf_testing.hpp"

namespace qivo::dbf {
namespace {

using testing::Exec;
using testing::ExecFailing;

// Each test gets its own folder with an empty arts.dbf and a session on it. Statements change the
// table through the session, while bytes() reads the files past it, so a test sees what they
// really hold.
class TableWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    session_.folder = folder_.path();
    // A lock that is taken is not tried again, so a test that runs into one fails at once. The
    // tests about waiting raise the number themselves.
    session_.locks.retries = 0;
    ASSERT_TRUE(CreateTable(folder_.path() / "arts.dbf", testing::ArtsSpec()).has_value());
  }

  std::string bytes(const std::string& name) {
    return qivo::testing::ReadFile(folder_.path() / name);
  }

  qivo::testing::TempFolder folder_;
  sql::Session session_;
};

TEST_F(TableWrite, AppendKeepsHeaderCountDateAndEndMark) {
  const std::string empty = bytes("arts.dbf");
  // In the DBF header the lengths of the header and of one record are 16-bit numbers at bytes 8
  // and 10. They are read from the empty file, so the sums below need no knowledge of the field
  // list. An empty table is the header and the end mark 1A.
  const auto headerLength = ReadU16(reinterpret_cast<const std::uint8_t*>(empty.data()) + 8);
  const auto recordLength = ReadU16(reinterpret_cast<const std::uint8_t*>(empty.data()) + 10);
  EXPECT_EQ(empty.size(), headerLength + 1u);
  EXPECT_EQ(empty.back(), '\x1A');

  for (int i = 0; i < 3; ++i) {
    Exec(session_, "INSERT INTO arts (numart, existencia) VALUES (?, ?)",
         {std::string("A00") + std::to_string(i), 1.5 * i});
  }
  const std::string file = bytes("arts.dbf");
  const auto* p = reinterpret_cast<const std::uint8_t*>(file.data());
  EXPECT_EQ(ReadU32(p + 4), 3u);
  EXPECT_EQ(file.size(), headerLength + 3u * recordLength + 1u);
  EXPECT_EQ(file.back(), '\x1A');
  const std::tm today = LocalTimeNow();
  // The header keeps the date as year, month and day, one byte each. tm_year counts from 1900, so
  // 2019 is 119 and leaves 19; tm_mon counts from 0.
  EXPECT_EQ(p[1], today.tm_year % 100);
  EXPECT_EQ(p[2], today.tm_mon + 1);
  EXPECT_EQ(p[3], today.tm_mday);
  // Field text as FoxPro stores it: right-aligned numbers with their decimals.
  const std::string third = file.substr(headerLength + 2u * recordLength, recordLength);
  // 21 characters: the blank that marks a record as not deleted, then NUMART at its full 20. The
  // 3.00 below fills the 12 characters of EXISTENCIA, from 1.5 * 2.
  EXPECT_EQ(third.substr(0, 21), " A002                ");
  EXPECT_NE(third.find("        3.00"), std::string::npos);
}

TEST_F(TableWrite, AppendAfterAForeignWriterLeftNoEndMark) {
  Exec(session_, "INSERT INTO arts (numart) VALUES ('A')");
  std::string file = bytes("arts.dbf");
  file.pop_back();  // python's dbf module leaves it out
  qivo::testing::WriteFile(folder_.path() / "arts.dbf", file);
  // The new record has to start where the first one ends. Taking the last byte for an end mark
  // that is not there would put it one byte too early, over the end of record A, and the header
  // count would still say 2.
  Exec(session_, "INSERT INTO arts (numart) VALUES ('B')");
  auto result = Exec(session_, "SELECT numart FROM arts");
  ASSERT_EQ(result.resultSet->rows.size(), 2u);
  EXPECT_EQ(bytes("arts.dbf").back(), '\x1A');
}

TEST_F(TableWrite, AutoIncrementNumbersEveryAppendAndRefusesWrites) {
  TableSpec spec;
  // The last two numbers of a field are the next counter value and its step: 41 and 2 give 41,
  // then 43, and leave 45 in the header.
  spec.fields = {{"ID", 'I', 4, 0, kFieldAutoIncrement, 41, 2}, {"NAME", 'C', 10, 0, 0, 1, 1}};
  ASSERT_TRUE(CreateTable(folder_.path() / "auto.dbf", spec).has_value());
  Exec(session_, "INSERT INTO auto (name) VALUES ('x')");
  Exec(session_, "INSERT INTO auto (name) VALUES ('y')");
  auto rows = Exec(session_, "SELECT id, name FROM auto").resultSet->rows;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], Value(std::int64_t{41}));
  EXPECT_EQ(rows[1][0], Value(std::int64_t{43}));
  auto table = Table::Open(folder_.path() / "auto.dbf", Table::Access::kRead, {});
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->header().version, 0x31);
  EXPECT_EQ(table->header().FindField("ID")->nextAutoIncrement, 45u);
  EXPECT_EQ(ExecFailing(session_, "INSERT INTO auto (id, name) VALUES (1, 'z')").kind(),
            ErrorKind::kReadOnly);
  EXPECT_EQ(ExecFailing(session_, "UPDATE auto SET id = 7").kind(), ErrorKind::kReadOnly);
}

TEST_F(TableWrite, MemosAreAppendedAndReplacedWithoutTouchingOthers) {
  Exec(session_, "INSERT INTO arts (numart, notas) VALUES ('A', ?)", {std::string(300, 'n')});
  Exec(session_, "INSERT INTO arts (numart, notas) VALUES ('B', 'segunda nota')");
  Exec(session_, "UPDATE arts SET notas = ? WHERE numart == 'A'", {std::string("corta")});
  auto rows = Exec(session_, "SELECT numart, notas FROM arts").resultSet->rows;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][1], Value(std::string("corta")));
  EXPECT_EQ(rows[1][1], Value(std::string("segunda nota")));
  // 512 header bytes, then 64-byte blocks: 300+8 bytes take 5, the second memo one; the short
  // replacement is written into the five blocks it replaces.
  const std::string memo = bytes("arts.fpt");
  EXPECT_EQ(memo.size(), 512u + (5 + 1) * 64u);
  // The memo header starts with the next free block, big-endian and counted in blocks from the
  // start of the file: 512 header bytes are 8 blocks of 64, then 5 + 1 are used, so 14.
  EXPECT_EQ(ReadU32BE(reinterpret_cast<const std::uint8_t*>(memo.data())), 8u + 5 + 1);
  Exec(session_, "UPDATE arts SET notas = '' WHERE numart == 'B'");
  rows = Exec(session_, "SELECT notas FROM arts WHERE numart == 'B'").resultSet->rows;
  EXPECT_EQ(rows[0][0], Value(std::string("")));
}

TEST_F(TableWrite, MemoUpdatesKeepEqualMemosAndReuseTheirBlocks) {
  const std::string first(200, 'a');  // 208 bytes: four 64-byte blocks
  Exec(session_, "INSERT INTO arts (numart, notas) VALUES ('A', ?)", {first});
  Exec(session_, "INSERT INTO arts (numart, notas) VALUES ('B', 'vecino')");
  // Gives the block number stored in record 1. The table is opened anew at each call, so the
  // number comes from the file as it is now and not from a header or record read before.
  const auto blockOfA = [&] {
    auto table = Table::Open(folder_.path() / "arts.dbf", Table::Access::kRead, {});
    std::vector<std::uint8_t> record;
    EXPECT_EQ(table->ReadRecords(1, 1, record).value(), 1u);
    return table->codec().MemoBlock(*table->header().FindField("NOTAS"), record.data());
  };
  const std::uint32_t original = blockOfA();
  struct Case {
    std::string value;
    bool sameBlock;
    std::size_t growth;  // bytes the memo file grows by
  };
  // A memo's blocks are known by its length: after a short memo the rest of its old space is
  // not taken again, as it might hold another memo.
  const Case cases[] = {
      {first, true, 0},                       // unchanged
      {std::string(248, 'b'), true, 0},       // 256 bytes: exactly the four blocks
      {"corta", true, 0},                     // fewer blocks
      {std::string(56, 'c'), true, 0},        // 64 bytes: the one block "corta" takes
      {std::string(57, 'd'), false, 2 * 64},  // one byte more: a new memo
  };
  // The cases build on each other: each starts from the memo the one before left, so their order
  // matters. With the 8 bytes in front, "corta" takes 13 bytes and one block, 56 letters make 64
  // and still fit it, and 57 make 65, which needs two blocks at the end of the file: 128 bytes of
  // growth.
  for (const auto& c : cases) {
    const std::string before = bytes("arts.fpt");
    const std::uint32_t blockBefore = blockOfA();
    Exec(session_, "UPDATE arts SET notas = ? WHERE numart == 'A'", {c.value});
    const std::string after = bytes("arts.fpt");
    EXPECT_EQ(after.size(), before.size() + c.growth) << c.value.size();
    EXPECT_EQ(blockOfA() == blockBefore, c.sameBlock) << c.value.size();
    if (c.value == first) {
      EXPECT_TRUE(after == before) << "the memo file changed";
    }
    auto rows = Exec(session_, "SELECT numart, notas FROM arts").resultSet->rows;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][1], Value(c.value));
    EXPECT_EQ(rows[1][1], Value(std::string("vecino")));
  }
  EXPECT_NE(blockOfA(), original);
}

TEST_F(TableWrite, AHeaderHeldByAnotherUserNeverFailsWrittenChanges) {
  Exec(session_, "INSERT INTO arts (numart, existencia) VALUES ('A', 1)");
  Exec(session_, "INSERT INTO arts (numart, existencia) VALUES ('B', 1)");
  auto other = File::Open(folder_.path() / "arts.dbf", File::Access::kReadWrite);
  ASSERT_TRUE(other.has_value());
  // The header says the table was last changed long ago, so a change wants to stamp today.
  const std::uint8_t longAgo[3] = {99, 1, 1};
  ASSERT_TRUE(other->WriteAt(1, longAgo, sizeof longAgo).has_value());
  auto table = Table::Open(folder_.path() / "arts.dbf", Table::Access::kRead, {});
  const LockLayout layout =
      LockLayoutFor(false, table->header().headerLength, table->header().recordLength);
  // The other handle now plays the user who holds the header lock. With retries at 0 no lock is
  // tried twice in this session, so a change that insisted on the header would fail at once.
  ASSERT_TRUE(other->TryLock(layout.header, 1, LockMode::kExclusive).value());

  struct Case {
    const char* statement;
    const char* count;
  };
  const Case cases[] = {
      {"UPDATE arts SET existencia = 5 WHERE numart == 'A'",
       "SELECT COUNT(1) FROM arts WHERE existencia == 5"},
      {"DELETE FROM arts WHERE numart == 'B'", "SELECT COUNT(1) FROM arts WHERE numart == 'B'"},
  };
  // Both changes succeed and report their record: an update or a delete needs the record's lock,
  // and the header is wanted for the date alone.
  for (const auto& c : cases) {
    EXPECT_EQ(Exec(session_, c.statement).rowCount, 1) << c.statement;
  }
  EXPECT_EQ(Exec(session_, cases[0].count).resultSet->rows[0][0], Value(std::int64_t{1}));
  EXPECT_EQ(Exec(session_, cases[1].count).resultSet->rows[0][0], Value(std::int64_t{0}));
  // The date waits for a change made while the header is free; it is never written unlocked.
  EXPECT_EQ(bytes("arts.dbf").substr(1, 3), std::string("\x63\x01\x01", 3));
  other->Unlock(layout.header, 1);
  Exec(session_, "UPDATE arts SET existencia = 6 WHERE numart == 'A'");
  EXPECT_NE(bytes("arts.dbf").substr(1, 3), std::string("\x63\x01\x01", 3));
}

TEST_F(TableWrite, NullableAndVariableLengthFields) {
  TableSpec spec;
  spec.fields = {{"CODE", 'C', 5, 0, 0, 1, 1},
                 {"NOTE", 'V', 10, 0, kFieldNullable, 1, 1},
                 {"AMOUNT", 'N', 8, 2, kFieldNullable, 1, 1},
                 {"RAW", 'Q', 4, 0, 0, 1, 1}};
  ASSERT_TRUE(CreateTable(folder_.path() / "vary.dbf", spec).has_value());
  // NOTE is given with a trailing blank and RAW with 2 of its 4 bytes, so both lengths have to be
  // stored for the values to come back as written.
  Exec(session_, "INSERT INTO vary (code, note, amount, raw) VALUES ('a', ?, ?, ?)",
       {std::string("abc "), Value(Null{}), Binary{std::string("\x01\x02", 2)}});
  Exec(session_, "INSERT INTO vary (code, note, amount) VALUES ('b', NULL, 1.25)");
  Exec(session_, "INSERT INTO vary (code, note) VALUES ('c', '0123456789')");
  auto rows = Exec(session_, "SELECT note, amount, raw FROM vary").resultSet->rows;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0], Value(std::string("abc ")));  // trailing blank kept by its length
  EXPECT_TRUE(IsNull(rows[0][1]));
  EXPECT_EQ(rows[0][2], Value(Binary{std::string("\x01\x02", 2)}));
  EXPECT_TRUE(IsNull(rows[1][0]));
  EXPECT_EQ(rows[1][1], Value(1.25));
  EXPECT_EQ(rows[2][0], Value(std::string("0123456789")));  // full width: no length byte
  EXPECT_EQ(rows[2][1], Value(0.0));  // NULL=NO: a field left out is blank, not NULL
  EXPECT_EQ(ExecFailing(session_, "INSERT INTO vary (code) VALUES (NULL)").kind(),
            ErrorKind::kNullNotAllowed);
  // The same kind of INSERT as for record 3, but now the nullable fields left out become NULL:
  // AMOUNT was 0.0 there and is NULL here.
  session_.nullDefaults = true;
  Exec(session_, "INSERT INTO vary (code) VALUES ('d')");
  rows = Exec(session_, "SELECT note, amount FROM vary WHERE code == 'd'").resultSet->rows;
  EXPECT_TRUE(IsNull(rows[0][0]));
  EXPECT_TRUE(IsNull(rows[0][1]));
}

TEST_F(TableWrite, ValuesThatDoNotFitAreRefusedWhole) {
  Exec(session_, "INSERT INTO arts (numart, existencia, notas) VALUES ('A', 1, 'nota larga')");
  struct Case {
    const char* statement;
    Value value;
    ErrorKind kind;
  };
  // Several values lie just past a limit: 1e12 has 13 digits before the point and EXISTENCIA 12
  // characters in all; 2147483648 is one more than a 32-bit integer holds; 21 letters are one more
  // than NUMART takes. FF occurs in no UTF-8 text, so that value cannot be converted.
  const Case cases[] = {
      {"UPDATE arts SET existencia = ?", 1e12, ErrorKind::kOutOfRange},
      {"UPDATE arts SET piezas = ?", 2147483648.0, ErrorKind::kOutOfRange},
      {"UPDATE arts SET piezas = ?", 1.5, ErrorKind::kOutOfRange},
      {"UPDATE arts SET numart = ?", std::string(21, 'x'), ErrorKind::kTooLong},
      {"UPDATE arts SET numart = ?", std::string("A\xFF"), ErrorKind::kInvalidValue},
      {"UPDATE arts SET numart = ?", 12.0, ErrorKind::kTypeMismatch},
      {"UPDATE arts SET alta = ?", std::string("31/08/2019"), ErrorKind::kTypeMismatch},
      {"UPDATE arts SET activo = ?", std::int64_t{2}, ErrorKind::kTypeMismatch},
      // The memo would fit in place, but the value after it does not.
      {"UPDATE arts SET notas = 'corta', existencia = ?", 1e12, ErrorKind::kOutOfRange},
  };
  const std::string before = bytes("arts.dbf");
  const std::string memoBefore = bytes("arts.fpt");
  for (const auto& c : cases) {
    EXPECT_EQ(ExecFailing(session_, c.statement, {c.value}).kind(), c.kind) << c.statement;
  }
  EXPECT_EQ(bytes("arts.dbf"), before);
  EXPECT_TRUE(bytes("arts.fpt") == memoBefore) << "a memo changed";
  // Blanks beyond the width carry nothing and are dropped.
  Exec(session_, "UPDATE arts SET numart = ?", {std::string("B") + std::string(40, ' ')});
  EXPECT_EQ(Exec(session_, "SELECT COUNT(1) FROM arts WHERE numart == 'B'").resultSet->rows[0][0],
            Value(std::int64_t{1}));
}

TEST_F(TableWrite, CodePagesConvertBothWays) {
  struct Case {
    std::uint8_t mark;
    std::string text;
  };
  const Case cases[] = {
      {0x03, "Año €5 ½"},        // Windows-1252
      {0xC9, "Привет"},          // Windows-1251
      {0x02, "Ñandú ü"},         // DOS 850
      {0x7B, "日本語テキスト"},  // Shift-JIS
  };
  int n = 0;
  for (const auto& c : cases) {
    TableSpec spec;
    spec.codePageMark = c.mark;
    spec.fields = {{"TEXT", 'C', 20, 0, 0, 1, 1}};
    const std::string name = "cp" + std::to_string(n++);
    ASSERT_TRUE(CreateTable(folder_.path() / (name + ".dbf"), spec).has_value());
    // Text goes in as UTF-8 and is stored in the code page, and the width counts the stored bytes:
    // the Shift-JIS text is 21 bytes in UTF-8 but 14 in the table, so it fits the 20. The WHERE
    // below is given the same UTF-8 text, which works when both sides meet in one encoding.
    Exec(session_, "INSERT INTO " + name + " (text) VALUES (?)", {c.text});
    auto rows =
        Exec(session_, "SELECT text FROM " + name + " WHERE text == ?", {c.text}).resultSet->rows;
    ASSERT_EQ(rows.size(), 1u) << c.text;
    const std::string& stored = std::get<std::string>(rows[0][0]);
    EXPECT_EQ(stored.substr(0, c.text.size()), c.text);
    EXPECT_EQ(stored.find_first_not_of(' ', c.text.size()), std::string::npos);
  }
  // Stored bytes of Windows-1252: "Año" is 41 F1 6F.
  EXPECT_EQ(bytes("cp0.dbf").find("A\xF1o \x80"), bytes("cp0.dbf").size() - 21);
}

TEST_F(TableWrite, CharactersOutsideTheCodePageAreStoredAsQuestionMarks) {
  struct Case {
    std::uint8_t mark;
    std::string text;
    std::string stored;
    std::size_t replaced;
  };
  const Case cases[] = {
      {0x03, "Caja 中 ✓", "Caja ? ?", 2},  // Windows-1252
      {0xC9, "Zoë Жук", "Zo? Жук", 1},     // Windows-1251
      {0x7B, "日本😀", "日本?", 1},         // Shift-JIS, a multi-byte code page
      {0x03, "Año ½", "Año ½", 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    TableSpec spec;
    spec.codePageMark = c.mark;
    spec.fields = {{"TEXT", 'C', 20, 0, 0, 1, 1}, {"NOTE", 'M', 4, 0, 0, 1, 1}};
    const std::string name = "cp" + std::to_string(n++);
    ASSERT_TRUE(CreateTable(folder_.path() / (name + ".dbf"), spec).has_value());
    for (const std::string& statement : {"INSERT INTO " + name + " (text, note) VALUES (?, ?)",
                                         "UPDATE " + name + " SET text = ?, note = ?"}) {
      const auto outcome = Exec(session_, statement, {c.text, c.text});
      if (c.replaced == 0) {
        EXPECT_TRUE(outcome.warnings.empty()) << c.text;
        continue;
      }
      ASSERT_EQ(outcome.warnings.size(), 1u) << statement << ": " << c.text;
      EXPECT_EQ(outcome.warnings[0].kind, sql::WarningKind::kCharactersReplaced);
      // The same text goes into TEXT and NOTE, so a statement replaces twice as many characters as
      // one value holds: "Caja 中 ✓" has 2 and its warning starts with "4 ". The blank after the
      // number keeps 4 from matching 40.
      EXPECT_EQ(outcome.warnings[0].message.substr(0, 2), std::to_string(2 * c.replaced) + " ");
    }
    // The record is found again by the text it was written with.
    auto rows = Exec(session_, "SELECT text, note FROM " + name + " WHERE text == ?", {c.text})
                    .resultSet->rows;
    ASSERT_EQ(rows.size(), 1u) << c.text;
    std::string text = std::get<std::string>(rows[0][0]);
    // Cuts the padding; a memo has none and is compared as it is. For a field of blanks
    // find_last_not_of gives npos, and npos + 1 is 0, which clears the text.
    text.erase(text.find_last_not_of(' ') + 1);
    EXPECT_EQ(text, c.stored);
    EXPECT_EQ(rows[0][1], Value(c.stored));
  }
}

TEST_F(TableWrite, TablesThatMustNotBeWritten) {
  // An index file the header does not name: which index FoxPro keeps is unclear.
  Exec(session_, "INSERT INTO arts (numart) VALUES ('A')");
  ASSERT_TRUE(testing::WriteUnnamedArtsIndex(folder_.path() / "arts.cdx"));
  // Read after the INSERT and after the index was put beside the table, so the three refused
  // statements are all that lies between this and the comparison.
  const std::string before = bytes("arts.dbf");
  for (const char* statement : {"INSERT INTO arts (numart) VALUES ('B')",
                                "UPDATE arts SET existencia = 1 WHERE numart == 'A'",
                                "DELETE FROM arts WHERE numart == 'A'"}) {
    const Error error = ExecFailing(session_, statement);
    EXPECT_EQ(error.kind(), ErrorKind::kReadOnly) << statement;
    EXPECT_NE(error.message().find("index file (arts.cdx)"), std::string::npos) << error.message();
  }
  EXPECT_EQ(bytes("arts.dbf"), before);

  // Tables of a database container, and files the user may not write.
  qivo::testing::TempFolder database;
  testing::CopyFixtures(testing::VfpFixtures() / "database", database.path());
  std::filesystem::remove(database.path() / "expense categories.CDX");
  session_.folder = database.path();
  EXPECT_NE(ExecFailing(session_, "DELETE FROM `expense categories`").message().find("database"),
            std::string::npos);
}

TEST_F(TableWrite, RecordInUseAfterTheRetries) {
  Exec(session_, "INSERT INTO arts (numart) VALUES ('A')");
  // Another user holds record 1 (Harbour's VFP layout for tables without an index).
  auto other = File::Open(folder_.path() / "arts.dbf", File::Access::kReadWrite);
  ASSERT_TRUE(other.has_value());
  auto table = Table::Open(folder_.path() / "arts.dbf", Table::Access::kRead, {});
  const LockLayout layout =
      LockLayoutFor(false, table->header().headerLength, table->header().recordLength);
  ASSERT_TRUE(other->TryLock(layout.RecordOffset(1), 1, LockMode::kExclusive).value());

  session_.locks.retries = 1;  // one more try about a third of a second later
  const auto started = std::chrono::steady_clock::now();
  const Error error = ExecFailing(session_, "UPDATE arts SET existencia = 2 WHERE numart == 'A'");
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(error.kind(), ErrorKind::kRecordInUse);
  EXPECT_EQ(error.message(), "Record is in use by another user (arts.dbf, record 1)");
  // A lower bound only: it shows that the second try was waited for, with a little room below a
  // third of a second. An upper bound would depend on how busy the machine is.
  EXPECT_GE(waited, std::chrono::milliseconds(300));

  // The header lock stops appends the same way, and reading never waits.
  ASSERT_TRUE(other->TryLock(layout.header, 1, LockMode::kExclusive).value());
  EXPECT_EQ(ExecFailing(session_, "INSERT INTO arts (numart) VALUES ('B')").kind(),
            ErrorKind::kFileInUse);
  EXPECT_EQ(Exec(session_, "SELECT COUNT(1) FROM arts").resultSet->rows[0][0],
            Value(std::int64_t{1}));
  other->Unlock(layout.header, 1);
  other->Unlock(layout.RecordOffset(1), 1);
  Exec(session_, "UPDATE arts SET existencia = 2 WHERE numart == 'A'");
}

TEST_F(TableWrite, RecordsAreCheckedAgainUnderTheirLock) {
  Exec(session_, "INSERT INTO arts (numart, existencia) VALUES ('A', 1)");
  auto other = File::Open(folder_.path() / "arts.dbf", File::Access::kReadWrite);
  auto table = Table::Open(folder_.path() / "arts.dbf", Table::Access::kRead, {});
  const TableHeader& header = table->header();
  const LockLayout layout = LockLayoutFor(false, header.headerLength, header.recordLength);
  ASSERT_TRUE(other->TryLock(layout.RecordOffset(1), 1, LockMode::kExclusive).value());

  // The update finds record 1 and waits for its lock; meanwhile its holder changes the key.
  session_.locks.retries = 30;
  // -1 tells an update that did not get to its end from one that changed no record. The thread
  // writes it and the test reads it after join(), so no lock is needed.
  std::int64_t changed = -1;
  std::thread update([&] {
    // A session of its own for the thread, with the 30 retries set above: at about a third of a
    // second each they leave some ten seconds for the holder to let go.
    sql::Session session = session_;
    changed = Exec(session, "UPDATE arts SET existencia = 9 WHERE numart == 'A'").rowCount;
  });
  // Gives the thread time to find record 1 by its old key and to meet the lock. The change must
  // come after that: were the key renamed first, the update would find nothing and the check under
  // the lock would go untested.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const char renamed = 'Z';
  // Record bytes start with the delete mark, so + 1 is the first letter of NUMART. The lock is let
  // go after the write, so whoever gets it next reads Z.
  ASSERT_TRUE(other->WriteAt(header.RecordOffset(1) + 1, &renamed, 1).has_value());
  other->Unlock(layout.RecordOffset(1), 1);
  update.join();
  EXPECT_EQ(changed, 0);
  auto rows = Exec(session_, "SELECT numart, existencia FROM arts").resultSet->rows;
  EXPECT_EQ(std::get<std::string>(rows[0][0]).substr(0, 1), "Z");
  EXPECT_EQ(rows[0][1], Value(1.0));
}

TEST_F(TableWrite, CreatingNeverReplacesATable) {
  const std::string before = bytes("arts.dbf");
  // The name differs from the existing arts.dbf in case alone. Where the file system tells them
  // apart, looking for exactly this name would find nothing, and a second table would appear.
  EXPECT_FALSE(CreateTable(folder_.path() / "ARTS.DBF", testing::ArtsSpec()).has_value());
  EXPECT_EQ(bytes("arts.dbf"), before);
  TableSpec bad;
  bad.fields = {{"1BAD", 'C', 5, 0, 0, 1, 1}};
  // A field name that begins with a digit is refused, and the refusal must not leave a half-made
  // file behind.
  EXPECT_FALSE(CreateTable(folder_.path() / "bad.dbf", bad).has_value());
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "bad.dbf"));
}

}  // namespace
}  // namespace qivo::dbf

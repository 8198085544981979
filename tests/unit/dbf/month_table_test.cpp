// The month table: made from the cfdi.dbf template (or the latest month), never over an existing
// one, with its memo file, and refused with a reason when it cannot be made.
#include "dbf/zultarin/month_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "dbf/table/memo_file.hpp"
#include "dbf/table/table.hpp"
#include "unit/dbf/dbf_testing.hpp"

namespace qivo::dbf {
namespace {

// Drives EnsureMonthTable and checks the folder it leaves, down to file names and header bytes.
// The tests start from a new temporary folder, put a template, an older month, an orphaned memo
// file or nothing in it, and then ask for a month by two digits of year and two of month. The
// answer is an outcome (created or already there) or an error with a message. Folder listings are
// compared whole and sorted, so a stray or temporary file fails a test as surely as a missing one.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Every name in the folder, temporary files included.
std::vector<std::string> namesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return sorted(names);
}

TEST(MonthTable, CopiesTheTemplateStructureWithoutRecords) {
  qivo::testing::TempFolder folder;
  TableSpec spec = testing::ArtsSpec();
  // The code page and block size are set by hand so that the new table can be seen to take them
  // from the template.
  spec.codePageMark = 0xC8;  // Windows-1250
  spec.memoBlockSize = 32;
  ASSERT_TRUE(CreateTable(folder.path() / "CFDI.DBF", spec).has_value());
  sql::Session session;
  session.folder = folder.path();
  // The template gets a record and a memo, so that copying its data along with its structure would
  // show in the record count and the memo file's size.
  testing::Exec(session, "INSERT INTO cfdi (numart, notas) VALUES ('X', 'memo')");

  auto made = EnsureMonthTable(folder.path(), "1908");
  ASSERT_TRUE(made.has_value()) << made.error().message();
  EXPECT_EQ(*made, MonthTableOutcome::kCreated);
  auto month = Table::Open(folder.path() / "cfdi1908.dbf", Table::Access::kRead, {});
  ASSERT_TRUE(month.has_value());
  auto model = Table::Open(folder.path() / "CFDI.DBF", Table::Access::kRead, {});
  EXPECT_EQ(*month->RecordCount(), 0u);
  EXPECT_EQ(month->header().codePageMark, 0xC8);
  ASSERT_EQ(month->header().fields.size(), model->header().fields.size());
  for (std::size_t i = 0; i < model->header().fields.size(); ++i) {
    const Field& a = month->header().fields[i];
    const Field& b = model->header().fields[i];
    // Offsets are compared as well: equal names and lengths at other offsets would still be
    // another record layout.
    EXPECT_EQ(std::tie(a.name, a.type, a.length, a.decimals, a.offset),
              std::tie(b.name, b.type, b.length, b.decimals, b.offset));
  }
  const std::string memo = qivo::testing::ReadFile(folder.path() / "cfdi1908.fpt");
  // 512 bytes is the memo header alone, so the template's memo was not copied.
  EXPECT_EQ(memo.size(), 512u);
  EXPECT_EQ(memo[7], 32);  // the template's block size

  // Records written into it stay; asking again changes nothing.
  testing::Exec(session, "INSERT INTO cfdi1908 (numart) VALUES ('Y')");
  // Taken after the insert, so the byte comparison below also fails if the second call empties or
  // rebuilds the table.
  const std::string before = qivo::testing::ReadFile(folder.path() / "cfdi1908.dbf");
  EXPECT_EQ(*EnsureMonthTable(folder.path(), "1908"), MonthTableOutcome::kAlreadyThere);
  EXPECT_EQ(qivo::testing::ReadFile(folder.path() / "cfdi1908.dbf"), before);
}

TEST(MonthTable, WithoutTemplateTheLatestMonthServes) {
  qivo::testing::TempFolder folder;
  TableSpec older;
  // The last two numbers are the autoincrement start and step, which have no effect on a field
  // without that flag.
  older.fields = {{"OLD", 'C', 5, 0, 0, 1, 1}};
  TableSpec newer;
  newer.fields = {{"NEW", 'C', 7, 0, 0, 1, 1}};
  ASSERT_TRUE(CreateTable(folder.path() / "cfdi1712.dbf", older).has_value());
  // The case differs on purpose. Compared as plain bytes, "CFDI2401" sorts before "cfdi1712", so
  // the latest month must be told by its digits and not by the whole file name.
  ASSERT_TRUE(CreateTable(folder.path() / "CFDI2401.DBF", newer).has_value());
  ASSERT_TRUE(EnsureMonthTable(folder.path(), "2402").has_value());
  auto month = Table::Open(folder.path() / "cfdi2402.dbf", Table::Access::kRead, {});
  ASSERT_TRUE(month.has_value());
  // Each candidate has one field of its own, so finding NEW proves that 2401 was the model and not
  // 1712.
  EXPECT_NE(month->header().FindField("NEW"), nullptr);
}

TEST(MonthTable, AMemoFileLeftWithoutItsTableIsReplacedOnlyWhenEmpty) {
  struct Case {
    const char* orphanName;
    std::string orphan;
    bool created;
  };
  // The orphan has 64-byte blocks and the template 32-byte ones, so the block size tells
  // afterwards whose header is in the file.
  const std::string headerOnly = EmptyFptHeader(64);
  // One memo block after the 512-byte header. The header fills blocks 0 to 7 (512 / 64 = 8), so
  // the memo is block 8 and the next free one is 9.
  std::string withMemo = headerOnly + std::string(64, '\0');
  withMemo[3] = 9;  // next free block after one memo
  // A memo block opens with two big-endian numbers of four bytes: the type, 1 for text, and the
  // length, 4 here. The text follows at byte 8.
  withMemo[512 + 3] = 1;
  withMemo[512 + 7] = 4;
  withMemo.replace(512 + 8, 4, "nota");
  const Case cases[] = {
      {"cfdi1908.fpt", headerOnly, true},
      {"CFDI1908.FPT", headerOnly, true},
      {"cfdi1908.fpt", withMemo, false},  // holds a memo: someone's data, left alone
  };
  for (const auto& c : cases) {
    qivo::testing::TempFolder folder;
    TableSpec spec = testing::ArtsSpec();
    spec.memoBlockSize = 32;
    ASSERT_TRUE(CreateTable(folder.path() / "cfdi.dbf", spec).has_value());
    // What an interrupted creation leaves: the memo file without its table.
    qivo::testing::WriteFile(folder.path() / c.orphanName, c.orphan);

    auto made = EnsureMonthTable(folder.path(), "1908");
    EXPECT_EQ(made.has_value(), c.created) << c.orphanName;
    // The orphan's own spelling is expected to remain: with CFDI1908.FPT there must be no second
    // memo file in lower case beside it.
    std::vector<std::string> expected = {"cfdi.dbf", "cfdi.fpt", c.orphanName};
    if (c.created) expected.push_back("cfdi1908.dbf");
    EXPECT_EQ(namesIn(folder.path()), sorted(expected)) << c.orphanName;
    if (!c.created) {
      EXPECT_EQ(qivo::testing::ReadFile(folder.path() / c.orphanName), c.orphan);
      continue;
    }
    const std::string memo = qivo::testing::ReadFile(folder.path() / c.orphanName);
    EXPECT_EQ(memo.size(), 512u);
    EXPECT_EQ(memo[7], 32);  // the template's block size, not the orphan's
    sql::Session session;
    session.folder = folder.path();
    // A round trip through SQL shows that table and memo file work as a pair, also when their
    // names differ in case.
    testing::Exec(session, "INSERT INTO cfdi1908 (numart, notas) VALUES ('X', 'memo')");
    const auto read = testing::Exec(session, "SELECT notas FROM cfdi1908");
    ASSERT_TRUE(read.resultSet && read.resultSet->rows.size() == 1) << c.orphanName;
    EXPECT_EQ(read.resultSet->rows[0][0], Value(std::string("memo")));
  }
}

TEST(MonthTable, ATableThatCannotBeNamedLeavesNoMemoFileBehind) {
  qivo::testing::TempFolder folder;
  ASSERT_TRUE(CreateTable(folder.path() / "cfdi.dbf", testing::ArtsSpec()).has_value());
  // Something that is not a table holds the name: the creation fails as a whole.
  std::filesystem::create_directory(folder.path() / "cfdi1908.dbf");
  // A folder under the table's name must not count as a table that is already there.
  EXPECT_FALSE(EnsureMonthTable(folder.path(), "1908").has_value());
  EXPECT_EQ(namesIn(folder.path()),
            (std::vector<std::string>{"cfdi.dbf", "cfdi.fpt", "cfdi1908.dbf"}));
}

TEST(MonthTable, RefusalsSayWhy) {
  qivo::testing::TempFolder folder;
  // The last two digits are the month: 13 is refused, while "0001" is January of year 00.
  EXPECT_FALSE(IsYearMonth("1913"));
  EXPECT_FALSE(IsYearMonth("190"));
  EXPECT_FALSE(IsYearMonth("19a8"));
  EXPECT_TRUE(IsYearMonth("0001"));
  auto empty = EnsureMonthTable(folder.path(), "1908");
  ASSERT_FALSE(empty.has_value());
  EXPECT_NE(empty.error().message().find("no cfdi.dbf template"), std::string::npos);
  EXPECT_FALSE(EnsureMonthTable(folder.path() / "missing", "1908").has_value());
  // Also shows that asking for a month in "missing" did not create that folder.
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

}  // namespace
}  // namespace qivo::dbf

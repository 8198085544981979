// The month table: made from the cfdi.dbf template (or the latest month), never over an existing
// one, with its memo file, and refused with a reason when it cannot be made.
#include "dbf/zultarin/month_table.hpp"

#include <gtest/gtest.h>

#include "dbf/table/table.hpp"
#include "unit/dbf/dbf_testing.hpp"

namespace qivo::dbf {
namespace {

TEST(MonthTable, CopiesTheTemplateStructureWithoutRecords) {
  qivo::testing::TempFolder folder;
  TableSpec spec = testing::ArtsSpec();
  spec.codePageMark = 0xC8;  // Windows-1250
  spec.memoBlockSize = 32;
  ASSERT_TRUE(CreateTable(folder.path() / "CFDI.DBF", spec).has_value());
  sql::Session session;
  session.folder = folder.path();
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
    EXPECT_EQ(std::tie(a.name, a.type, a.length, a.decimals, a.offset),
              std::tie(b.name, b.type, b.length, b.decimals, b.offset));
  }
  const std::string memo = qivo::testing::ReadFile(folder.path() / "cfdi1908.fpt");
  EXPECT_EQ(memo.size(), 512u);
  EXPECT_EQ(memo[7], 32);  // the template's block size

  // Records written into it stay; asking again changes nothing.
  testing::Exec(session, "INSERT INTO cfdi1908 (numart) VALUES ('Y')");
  const std::string before = qivo::testing::ReadFile(folder.path() / "cfdi1908.dbf");
  EXPECT_EQ(*EnsureMonthTable(folder.path(), "1908"), MonthTableOutcome::kAlreadyThere);
  EXPECT_EQ(qivo::testing::ReadFile(folder.path() / "cfdi1908.dbf"), before);
}

TEST(MonthTable, WithoutTemplateTheLatestMonthServes) {
  qivo::testing::TempFolder folder;
  TableSpec older;
  older.fields = {{"OLD", 'C', 5, 0, 0, 1, 1}};
  TableSpec newer;
  newer.fields = {{"NEW", 'C', 7, 0, 0, 1, 1}};
  ASSERT_TRUE(CreateTable(folder.path() / "cfdi1712.dbf", older).has_value());
  ASSERT_TRUE(CreateTable(folder.path() / "CFDI2401.DBF", newer).has_value());
  ASSERT_TRUE(EnsureMonthTable(folder.path(), "2402").has_value());
  auto month = Table::Open(folder.path() / "cfdi2402.dbf", Table::Access::kRead, {});
  ASSERT_TRUE(month.has_value());
  EXPECT_NE(month->header().FindField("NEW"), nullptr);
}

TEST(MonthTable, RefusalsSayWhy) {
  qivo::testing::TempFolder folder;
  EXPECT_FALSE(IsYearMonth("1913"));
  EXPECT_FALSE(IsYearMonth("190"));
  EXPECT_FALSE(IsYearMonth("19a8"));
  EXPECT_TRUE(IsYearMonth("0001"));
  auto empty = EnsureMonthTable(folder.path(), "1908");
  ASSERT_FALSE(empty.has_value());
  EXPECT_NE(empty.error().message().find("no cfdi.dbf template"), std::string::npos);
  EXPECT_FALSE(EnsureMonthTable(folder.path() / "missing", "1908").has_value());
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

}  // namespace
}  // namespace qivo::dbf

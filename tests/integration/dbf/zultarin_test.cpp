// zultarin.exe as the agent runs it: a child process given the folder and the year-month, whose
// exit status alone says whether the month table now exists.
#include <gtest/gtest.h>

#include "dbf/table/memo_file.hpp"
#include "dbf/table/table.hpp"
#include "integration/dbf/process.hpp"
#include "unit/dbf/dbf_testing.hpp"

namespace qivo::dbf {
namespace {

TEST(Zultarin, ExitStatusTellsWhetherTheMonthTableExists) {
  qivo::testing::TempFolder folder;
  const std::string dir = folder.path().string();
  // Nothing to copy the structure from: refused, nothing left behind.
  auto run = testing::RunProcess({QIVO_ZULTARIN, dir, "1908"});
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("no cfdi.dbf template"), std::string::npos) << run.output;
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));

  ASSERT_TRUE(CreateTable(folder.path() / "cfdi.dbf", testing::ArtsSpec()).has_value());
  // An earlier run stopped after the memo file: this run makes the table all the same.
  qivo::testing::WriteFile(folder.path() / "cfdi1908.fpt", EmptyFptHeader(64));
  run = testing::RunProcess({QIVO_ZULTARIN, dir, "1908"});
  EXPECT_EQ(run.status, 0) << run.output;
  auto month = Table::Open(folder.path() / "cfdi1908.dbf", Table::Access::kRead, {});
  ASSERT_TRUE(month.has_value());
  EXPECT_EQ(*month->RecordCount(), 0u);
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "cfdi1908.fpt"));

  // Run again (the agent does at every start for a missing name): the table stays as it is.
  sql::Session session;
  session.folder = folder.path();
  testing::Exec(session, "INSERT INTO cfdi1908 (numart) VALUES ('keep')");
  EXPECT_EQ(testing::RunProcess({QIVO_ZULTARIN, dir, "1908"}).status, 0);
  EXPECT_EQ(testing::Exec(session, "SELECT COUNT(1) FROM cfdi1908").resultSet->rows[0][0],
            Value(std::int64_t{1}));

  const std::vector<std::vector<std::string>> wrong = {{QIVO_ZULTARIN},
                                                       {QIVO_ZULTARIN, dir},
                                                       {QIVO_ZULTARIN, dir, "2013"},
                                                       {QIVO_ZULTARIN, dir, "19-8"}};
  for (const auto& arguments : wrong) EXPECT_EQ(testing::RunProcess(arguments).status, 2);
  EXPECT_EQ(testing::RunProcess({QIVO_ZULTARIN, dir + "/missing", "1908"}).status, 1);
}

}  // namespace
}  // namespace qivo::dbf

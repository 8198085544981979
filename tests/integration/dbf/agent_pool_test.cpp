// The agent's own ODBC layer (OpenODBC, its pool and its FoxPro binding rules) against this
// driver, with the statements the DBF applier and the stock recomputation send.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "sql/odbc/db_odbc.hpp"
#include "support/dbf_driver.hpp"
#include "unit/dbf/dbf_testing.hpp"

namespace qivo::dbf {
namespace {

// Gives each test two empty tables in a data folder kept apart from the working folder, while the
// driver is registered once for the suite. Tests reach the tables through the pool, by the data
// folder's path.
class AgentPool : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before the first ODBC call of the process.
    qivo::testing::RegisterDbfDriverForThisProcess(QIVO_DBF_DRIVER);
  }

  void SetUp() override {
    ASSERT_TRUE(CreateTable(data_.path() / "arts.dbf", testing::ArtsSpec()).has_value());
    TableSpec multialm;
    multialm.fields = {{"NUMART", 'C', 20, 0, 0, 1, 1}, {"EXISTENCIA", 'N', 12, 2, 0, 1, 1}};
    ASSERT_TRUE(CreateTable(data_.path() / "multialm.dbf", multialm).has_value());
  }

  qivo::testing::TempFolder work_;  // the agent's folder: its logs go there
  // Built from work_, so it has to be declared after it; on destruction it goes first, while the
  // folder still exists.
  qivo::testing::WorkingFolder inWork_{work_.path()};
  qivo::testing::TempFolder data_;
};

TEST_F(AgentPool, AppliesAnEventAndRecomputesTheStock) {
  auto pool = odbc::OpenODBC(data_.path().string());
  ASSERT_TRUE(pool.has_value()) << pool.error().message();
  // Sixteen blanks and the four characters of A001 fill the 20 characters of NUMART. The
  // statements compare with ==, so the same padded key is used wherever this record is meant to be
  // found.
  const std::string key = std::string(16, ' ') + "A001";  // numart right-aligned to 20

  auto exists = (*pool)->QueryRow("SELECT COUNT(1) FROM arts WHERE NUMART == ?", {key});
  ASSERT_TRUE(exists.has_value()) << exists.error().message();
  EXPECT_EQ(qivo::sql::AsInt64((*exists)[0]).value(), 0);
  // The date is bound as text in the ODBC escape form, next to a double, an integer and a boolean,
  // and the ñ takes the text outside ASCII. The later read shows the date column returning a
  // DateTime rather than this text.
  auto inserted = (*pool)->Exec(
      "INSERT INTO `arts` (`numart`,`descrip`,`existencia`,`piezas`,`alta`,`activo`) VALUES "
      "(?,?,?,?,?,?)",
      {key, std::string("Tornillo ñ"), 12.5, std::int64_t{3}, std::string("{d '2019-08-31'}"),
       true});
  ASSERT_TRUE(inserted.has_value()) << inserted.error().message();
  EXPECT_EQ(inserted->RowsAffected().value(), 1);
  auto updated = (*pool)->Exec("UPDATE `arts` SET `existencia`=?,`alta`=? WHERE NUMART == ?",
                               {7.0, std::string("{d '1899-12-30'}"), key});
  ASSERT_TRUE(updated.has_value()) << updated.error().message();
  EXPECT_EQ(updated->RowsAffected().value(), 1);
  // An update that matches no record still succeeds; only the count of 0 tells it from one that
  // changed something.
  auto none = (*pool)->Exec("UPDATE `arts` SET `existencia`=? WHERE NUMART == ?",
                            {7.0, std::string("missing")});
  ASSERT_TRUE(none.has_value()) << none.error().message();
  EXPECT_EQ(none->RowsAffected().value(), 0);

  // Two records share one key, so the sum below has to add both: 4.5 + 3.0 = 7.5. That value then
  // replaces the 7.0 set by the earlier update.
  for (const double stock : {4.5, 3.0}) {
    ASSERT_TRUE(
        (*pool)
            ->Exec("INSERT INTO `multialm` (`numart`,`existencia`) VALUES (?,?)", {key, stock})
            .has_value());
  }
  // The line break and tabs belong to the statement, so the driver has to accept them as plain
  // spacing.
  auto sum =
      (*pool)->QueryRow("SELECT SUM(existencia)\n\t\tFROM multialm WHERE numart == ?", {key});
  ASSERT_TRUE(sum.has_value()) << sum.error().message();
  EXPECT_EQ(qivo::sql::AsDouble((*sum)[0]).value(), 7.5);
  ASSERT_TRUE(
      (*pool)->Exec("UPDATE arts SET existencia=? WHERE numart == ?", {7.5, key}).has_value());
  auto row =
      (*pool)->QueryRow("SELECT existencia, alta, activo FROM arts WHERE numart == ?", {key});
  ASSERT_TRUE(row.has_value()) << row.error().message();
  EXPECT_EQ(qivo::sql::AsDouble((*row)[0]).value(), 7.5);
  // std::get throws if the column holds another type, so this line also checks that a date came
  // back.
  const auto& alta = std::get<qivo::sql::DateTime>((*row)[1]);
  EXPECT_EQ(std::tie(alta.year, alta.month, alta.day), std::make_tuple(1899, 12, 30));
  EXPECT_EQ(qivo::sql::AsBool((*row)[2]).value(), true);

  auto deleted = (*pool)->Exec("DELETE FROM arts WHERE NUMART == ?", {key});
  ASSERT_TRUE(deleted.has_value()) << deleted.error().message();
  EXPECT_EQ(deleted->RowsAffected().value(), 1);
  // Counts without a condition: the table held a single record, so 0 shows that the deleted one is
  // no longer counted.
  EXPECT_EQ(qivo::sql::AsInt64((*pool)->QueryRow("SELECT COUNT(1) FROM arts").value()[0]).value(),
            0);
  EXPECT_TRUE((*pool)->Close().has_value());
}

}  // namespace
}  // namespace qivo::dbf

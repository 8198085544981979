#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "odbc/db_odbc.hpp"
#include "odbc/driver.hpp"
#include "odbc/handle.hpp"
#include "odbc_drivers.hpp"
#include "support/temp_folder.hpp"

namespace qivo::odbc {
namespace {

TEST(Probe, Calls) {
  testing::RegisterTestOdbcDrivers();
  testing::TempFolder temp;
  auto pool = OpenODBC(temp.path().string());
  ASSERT_TRUE(pool) << pool.error().message();
  auto r = (*pool)->Exec("INSERT INTO t VALUES (?, ?, ?)",
                         {std::int64_t(5), std::string("ab"), sql::Null{}});
  ASSERT_TRUE(r) << r.error().message();
  auto f = (*pool)->Exec("UPDATE t /*fail 01000,HY000*/");
  ASSERT_FALSE(f);
  std::cout << f.error().message() << "\n";
  auto g = (*pool)->QueryRow("SELECT /*result guid*/");
  ASSERT_TRUE(g) << g.error().message();
  std::cout << sql::Describe((*g)[0]) << "\n";
  for (auto& l : testing::RecordedCalls(temp.path())) std::cout << l << "\n";
}

}  // namespace
}  // namespace qivo::odbc

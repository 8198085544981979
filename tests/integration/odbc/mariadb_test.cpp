// The shared cases against MariaDB's Unicode ODBC driver and the test MariaDB server, a
// database per test.

#include "support/mariadb.hpp"

#include <chrono>
#include <thread>

#include "backend_cases.hpp"
#include "odbc_drivers.hpp"
#include "sql/odbc/driver.hpp"

namespace qivo::testing {
namespace {

std::string serverText() {
  const MariaDbServer server = TestMariaDb();
  return std::string("Driver={") + kMariaDbDriver + "};Server=" + server.host +
         ";Port=" + server.port + ";User=" + server.user + ";Password=" + server.password +
         ";CHARSET=utf8mb4";
}

// A fresh database on the test server.
std::string newMariaDbDatabase(const std::filesystem::path& /*folder*/) {
  const std::string name = UniqueDatabaseName("odbc");
  auto pool = sql::Pool::Open("odbc", serverText());
  EXPECT_TRUE(pool);
  if (pool) {
    auto created = (*pool)->Exec("CREATE DATABASE " + name);
    EXPECT_TRUE(created) << created.error().message();
  }
  return serverText() + ";Database=" + name;
}

Backend mariadb() {
  return Backend{
      .name = "MariaDB",
      .newDatabase = newMariaDbDatabase,
      .boolean = "BIT(1)",
      .longText = "LONGTEXT",
      .blob = "VARBINARY(100)",
      .timestamp = "DATETIME(6)",
  };
}

// The server ends a connection that sits idle in the pool (a restart does the same to all of
// them): the next statement finds it broken, drops it and runs on a new connection.
TEST(MariaDbPool, AConnectionTheServerKilledIsReplacedUnnoticed) {
  RegisterTestOdbcDrivers();
  ASSERT_TRUE(odbc::Register());
  const std::string text = newMariaDbDatabase({});
  auto pool = sql::Pool::Open("odbc", text);
  auto killer = sql::Pool::Open("odbc", text);
  ASSERT_TRUE(pool && killer);
  auto id = (*pool)->QueryRow("SELECT CONNECTION_ID()");
  ASSERT_TRUE(id) << id.error().message();
  ASSERT_TRUE((*killer)->Exec("KILL " + sql::Describe((*id)[0])));
  // Wait (bounded) until the server has let go of it.
  for (int i = 0; i < 100; ++i) {
    auto left = (*killer)->QueryRow(
        "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = ?", {(*id)[0]});
    ASSERT_TRUE(left) << left.error().message();
    if ((*left)[0] == sql::Value(std::int64_t{0})) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  auto again = (*pool)->QueryRow("SELECT CONNECTION_ID()");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_NE((*again)[0], (*id)[0]);
  EXPECT_EQ((*pool)->Stats().open, 1);
}

INSTANTIATE_TEST_SUITE_P(MariaDB, BackendTest, ::testing::Values(mariadb()),
                         [](const ::testing::TestParamInfo<Backend>& b) { return b.param.name; });

}  // namespace
}  // namespace qivo::testing

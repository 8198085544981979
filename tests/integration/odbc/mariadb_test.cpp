// The shared cases against MariaDB's Unicode ODBC driver and the test MariaDB server, a
// database per test.

#include "support/mariadb.hpp"

#include "backend_cases.hpp"
#include "odbc_drivers.hpp"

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

INSTANTIATE_TEST_SUITE_P(MariaDB, BackendTest, ::testing::Values(mariadb()),
                         [](const ::testing::TestParamInfo<Backend>& b) { return b.param.name; });

}  // namespace
}  // namespace qivo::testing

// The shared cases against the SQLite ODBC driver, on a database file of the test's own.

#include "backend_cases.hpp"
#include "odbc_drivers.hpp"

namespace qivo::testing {
namespace {

Backend sqlite() {
  return Backend{
      .name = "SQLite",
      .newDatabase =
          [](const std::filesystem::path& folder) {
            return std::string("Driver={") + kSqliteDriver +
                   "};Database=" + (folder / "test.db").string() + ";Timeout=10000";
          },
      .boolean = "BIT",
      .longText = "TEXT",
      .blob = "BLOB",
      .timestamp = "TIMESTAMP",
  };
}

INSTANTIATE_TEST_SUITE_P(SQLite, BackendTest, ::testing::Values(sqlite()),
                         [](const ::testing::TestParamInfo<Backend>& b) { return b.param.name; });

}  // namespace
}  // namespace qivo::testing

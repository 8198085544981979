// Rows fetched per second from a 100,000-row table: through the pool and the odbc driver (values
// converted into rows), against a plain C loop over the same driver manager calls with the same
// bound buffers. Prints both figures and their ratio (goal: at least 0.8).

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "integration/odbc/odbc_drivers.hpp"
#include "sql/odbc/driver.hpp"
#include "sql/pool.hpp"
#include "support/temp_folder.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using qivo::sql::Value;

constexpr int kRows = 100'000;
constexpr int kRuns = 5;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// One pass through the pool; gives a checksum so the reading cannot be skipped.
std::int64_t readThroughPool(qivo::sql::Pool& pool) {
  auto rows = pool.Query("SELECT id, amount, code FROM items");
  if (!rows) die(rows.error().message());
  std::int64_t sum = 0;
  for (;;) {
    auto more = rows->Next();
    if (!more) die(more.error().message());
    if (!*more) break;
    const qivo::sql::Row& row = rows->Values();
    sum += std::get<std::int64_t>(row[0]) + static_cast<std::int64_t>(std::get<double>(row[1])) +
           static_cast<std::int64_t>(std::get<qivo::sql::Bytes>(row[2]).data.size());
  }
  return sum;
}

// The same reading with nothing but the driver manager's calls.
std::int64_t readPlain(SQLHDBC dbc) {
  SQLHSTMT st = SQL_NULL_HANDLE;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  if (!SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)"SELECT id, amount, code FROM items", SQL_NTS))) {
    die("plain query failed");
  }
  SQLINTEGER id = 0;
  double amount = 0;
  char code[21];
  SQLLEN idLen = 0, amountLen = 0, codeLen = 0;
  SQLBindCol(st, 1, SQL_C_LONG, &id, 8, &idLen);
  SQLBindCol(st, 2, SQL_C_DOUBLE, &amount, 8, &amountLen);
  SQLBindCol(st, 3, SQL_C_CHAR, code, sizeof code, &codeLen);
  std::int64_t sum = 0;
  while (SQLFetch(st) != SQL_NO_DATA) sum += id + static_cast<std::int64_t>(amount) + codeLen;
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  return sum;
}

double rowsPerSecond(Clock::duration elapsed) {
  return kRows / std::chrono::duration<double>(elapsed).count();
}

}  // namespace

int main() {
  qivo::testing::RegisterTestOdbcDrivers();
  if (auto registered = qivo::odbc::Register(); !registered) die(registered.error().message());
  qivo::testing::TempFolder temp;
  const std::string text = std::string("Driver={") + qivo::testing::kSqliteDriver +
                           "};Database=" + (temp.path() / "bench.db").string();
  auto pool = qivo::sql::Pool::Open("odbc", text);
  if (!pool) die(pool.error().message());

  auto created = (*pool)->Exec("CREATE TABLE items (id INTEGER, amount DOUBLE, code VARCHAR(20))");
  if (!created) die(created.error().message());
  // One statement fills the table, so that setting up stays short.
  auto filled = (*pool)->Exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
      "INSERT INTO items SELECT i, i * 1.5, 'ART-' || i FROM n",
      {std::int64_t{kRows}});
  if (!filled) die(filled.error().message());

  SQLHENV env = SQL_NULL_HANDLE;
  SQLHDBC dbc = SQL_NULL_HANDLE;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0,
                                      nullptr, SQL_DRIVER_NOPROMPT))) {
    die("plain connect failed");
  }

  // Alternate the two so that caches and the machine's state favour neither; keep the best.
  Clock::duration bestPool = Clock::duration::max();
  Clock::duration bestPlain = Clock::duration::max();
  for (int run = 0; run < kRuns; ++run) {
    auto start = Clock::now();
    const std::int64_t plainSum = readPlain(dbc);
    bestPlain = std::min(bestPlain, Clock::now() - start);
    start = Clock::now();
    const std::int64_t poolSum = readThroughPool(**pool);
    bestPool = std::min(bestPool, Clock::now() - start);
    if (plainSum != poolSum) die("the two readings differ");
  }
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);

  const double plain = rowsPerSecond(bestPlain);
  const double driver = rowsPerSecond(bestPool);
  std::printf("plain unixODBC loop:  %10.0f rows/s\n", plain);
  std::printf("pool + odbc driver:   %10.0f rows/s\n", driver);
  std::printf("ratio:                %10.2f (goal >= 0.80)\n", driver / plain);
  return 0;
}

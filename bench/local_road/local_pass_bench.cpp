// A local processing pass draining 10,000 queued events, against executing the same statements
// directly (the batch reads, the event's upsert and its processed mark in one transaction) in the
// same run, in rounds that take turns. The difference is the agent's own work per event: parsing,
// the plugin calls, the processed-event log, the status file, the console line.
#include <chrono>
#include <cstdio>

#include "app/passes.hpp"
#include "bench_env.hpp"
#include "location/location.hpp"
#include "sql/mysql/db_mysql.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kEvents = 10000;  // per phase and round

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void queue(qivo::sql::Pool& db, int offset) {
  for (int i = 0; i < kEvents; i += 500) {
    std::string insert = "INSERT INTO eventosv2 (xml) VALUES ";
    std::vector<qivo::sql::Value> values;
    for (int j = i; j < i + 500; ++j) {
      insert += j == i ? "(?)" : ",(?)";
      values.emplace_back(qivo::bench::BenchEvent(offset + j));
    }
    if (!db.Exec(insert, values)) qivo::bench::Fail("queueing failed");
  }
}

}  // namespace

int main() {
  qivo::bench::BenchEnv env;
  const auto loc = env.StartLocation();
  auto db = qivo::mysql::OpenMYSQL(env.server().user, env.server().password, env.server().host,
                                   env.server().port, env.cia().Name);
  if (!db) qivo::bench::Fail(db.error().message());

  double direct = 0;
  double pass = 0;
  for (int round = 0; round < qivo::bench::kRounds; ++round) {
    // Direct: what the pass sends to MySQL, and nothing else. The queue's ids count from 1, so
    // event id - 1 is the article number it was queued with.
    queue(**db, 2 * round * kEvents);
    auto start = Clock::now();
    for (;;) {
      auto batch = loc->Queue().GetNotProcessedEvents();
      if (!batch) qivo::bench::Fail(batch.error().message());
      if (batch->empty()) break;
      for (const auto& event : *batch) {
        const std::string n = "B" + std::to_string(event.ID - 1);
        const std::string desart = "Articulo de prueba " + n;
        // The pass applies an event and marks it processed in one transaction.
        auto tx = (*db)->Begin();
        if (!tx) qivo::bench::Fail(tx.error().message());
        auto applied = tx->Exec(
            "INSERT INTO `arts` SET `numart`=?,`desart`=?,`precio1`=?,`fecalta`=? ON DUPLICATE "
            "KEY UPDATE "
            "`numart`=?,`desart`=?,`precio1`=?,`fecalta`=?;",
            {n, desart, std::string("12.50"), qivo::sql::Null{}, n, desart, std::string("12.50"),
             qivo::sql::Null{}});
        if (!applied || !tx->Exec(qivo::location::kMarkEventAsProcessed, {event.ID}) ||
            !tx->Commit())
          qivo::bench::Fail("direct statements failed");
      }
    }
    direct += seconds(start);
    // The agent's pass over the same number of events.
    queue(**db, (2 * round + 1) * kEvents);
    qivo::bench::QuietConsole quiet;
    start = Clock::now();
    (void)qivo::app::RunLocalPass(*loc);
    pass += seconds(start);
  }
  auto left = (*db)->QueryRow("SELECT COUNT(*) FROM eventosv2 WHERE processed = 0");
  if (!left || qivo::sql::Describe((*left)[0]) != "0") qivo::bench::Fail("the pass left events");

  const double own = (pass - direct) / pass;
  constexpr double kAll = static_cast<double>(kEvents) * qivo::bench::kRounds;
  std::printf("%d rounds of %d events per phase\n", qivo::bench::kRounds, kEvents);
  std::printf("same statements directly: %6.2f s  (%5.0f events/s)\n", direct, kAll / direct);
  std::printf("local processing pass:    %6.2f s  (%5.0f events/s)\n", pass, kAll / pass);
  std::printf("agent's own work: %.0f %% of the pass (goal < 25 %%); %.0f us per event\n",
              own * 100, (pass - direct) / kAll * 1e6);
  env.PrintSyncCost();
  env.agent().Locations().Clear();
  return 0;
}

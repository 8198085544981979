// INSERT into a 200,000-record table whose structural index has three tags, against the same
// inserts into the same table without an index, in one run, on disk: what keeping the tags costs,
// every insert synced (memo, table, then index through its journal) before it returns.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/dbf/bench_tables.hpp"

using namespace qivo::dbf;
using namespace qivo::dbf::bench;

namespace {

constexpr std::uint32_t kRecords = 200000;
constexpr int kInserts = 200;
constexpr int kRounds = 5;

// Inserts articles spread over the whole key range, so that they land in leaves all over the
// tags rather than only at their ends.
double insertMilliseconds(sql::Session& session, const sql::ParsedStatement& insert, int round) {
  return MedianMilliseconds(1, [&] {
    for (int i = 0; i < kInserts; ++i) {
      const auto n = static_cast<std::uint32_t>((i * 7919 + round * 104729) % kRecords + 1);
      const std::string numart = "NEW" + Numart(n).substr(3, 7) + "-" + std::to_string(round);
      Run(session, insert,
          {Value(numart), Value(std::string(i % 2 == 0 ? "01" : "02")),
           Value(std::string("Articulo nuevo")), Value(static_cast<double>(i)),
           Value(Date{2024, 5, 1 + i % 28})});
    }
  });
}

}  // namespace

int main() {
  auto [root, plain, indexed] = TwoCopiesIndexed(
      "qivo-dbf-insert-bench", kRecords,
      {{"NUMART", "numart"}, {"NUMALM", "numart+almacen"}, {"ALTA", "DTOS(alta)"}});
  auto insert = sql::Parse(
                    "INSERT INTO arts (numart, almacen, descrip, existencia, alta) "
                    "VALUES (?,?,?,?,?)")
                    .value();
  // The first write to the indexed table checks its index once for the connection.
  insertMilliseconds(indexed, insert, 0);
  insertMilliseconds(plain, insert, 0);
  std::vector<double> plainTimes;
  std::vector<double> indexedTimes;
  std::uint64_t plainSyncs = 0;
  std::uint64_t indexedSyncs = 0;
  for (int round = 1; round <= kRounds; ++round) {
    {
      SyncCount syncs;
      plainTimes.push_back(insertMilliseconds(plain, insert, round));
      plainSyncs += syncs.syncs();
    }
    SyncCount syncs;
    indexedTimes.push_back(insertMilliseconds(indexed, insert, round));
    indexedSyncs += syncs.syncs();
  }
  const double oneSync = OneSyncMilliseconds(root);
  std::sort(plainTimes.begin(), plainTimes.end());
  std::sort(indexedTimes.begin(), indexedTimes.end());
  const double withoutIndex = plainTimes[plainTimes.size() / 2];
  const double withIndex = indexedTimes[indexedTimes.size() / 2];
  std::printf("table: %u records; %d inserts per round, median of %d rounds\n", kRecords, kInserts,
              kRounds);
  std::printf("without an index (baseline): %9.3f ms  = %.3f ms per insert\n", withoutIndex,
              withoutIndex / kInserts);
  std::printf("with three tags kept:        %9.3f ms  = %.3f ms per insert\n", withIndex,
              withIndex / kInserts);
  std::printf("speed with the index against without: %.2f (goal: at least 0.5)\n",
              withoutIndex / withIndex);
  const double statements = static_cast<double>(kRounds) * kInserts;
  PrintSyncCost("without an index", static_cast<double>(plainSyncs) / statements, oneSync,
                withoutIndex / kInserts);
  PrintSyncCost("with three tags ", static_cast<double>(indexedSyncs) / statements, oneSync,
                withIndex / kInserts);
  std::filesystem::remove_all(root);
  return 0;
}

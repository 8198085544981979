// UPDATE arts SET existencia = ? WHERE numart == ? on a 200,000-record table: through a seek in
// its structural index, against the same update by a full scan of the same table without an
// index, in one run, on disk, each update synced before it returns.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/dbf/bench_tables.hpp"

using namespace qivo::dbf;
using namespace qivo::dbf::bench;

namespace {

constexpr std::uint32_t kRecords = 200000;
// The scan takes milliseconds, the seek tens of microseconds: more rounds keep its median steady.
constexpr int kScanRounds = 15;
constexpr int kSeekRounds = 301;

}  // namespace

int main() {
  auto [root, plain, indexed] = TwoCopiesIndexed(
      "qivo-dbf-update-bench", kRecords, {{"NUMART", "numart"}, {"NUMALM", "numart+almacen"}});
  auto update = sql::Parse("UPDATE arts SET existencia = ? WHERE numart == ?").value();
  int round = 0;
  const auto updateOne = [&](sql::Session& session) {
    const std::string numart = Numart(static_cast<std::uint32_t>(round * 7919 % kRecords + 1));
    ++round;
    if (Run(session, update, {Value(static_cast<double>(round)), Value(numart)}).rowCount != 1) {
      std::fprintf(stderr, "wrong count\n");
      std::exit(1);
    }
  };
  // The first write to the indexed table checks its index once for the connection.
  const double firstWrite = MedianMilliseconds(1, [&] { updateOne(indexed); });
  std::uint64_t scanSyncs = 0;
  std::uint64_t seekSyncs = 0;
  double scanned = 0;
  double sought = 0;
  {
    SyncCount syncs;
    scanned = MedianMilliseconds(kScanRounds, [&] { updateOne(plain); });
    scanSyncs = syncs.syncs();
  }
  {
    SyncCount syncs;
    sought = MedianMilliseconds(kSeekRounds, [&] { updateOne(indexed); });
    seekSyncs = syncs.syncs();
  }
  // One statement over the 200 articles of a stock figure (existencia is n % 1000 / 10): one
  // commit, whatever the number of records.
  auto several = sql::Parse("UPDATE arts SET descrip = ? WHERE existencia == ?").value();
  std::uint64_t severalSyncs = 0;
  std::int64_t severalRows = 0;
  double severalMs = 0;
  {
    SyncCount syncs;
    int figure = 0;
    severalMs = MedianMilliseconds(kScanRounds, [&] {
      ++figure;
      severalRows = Run(plain, several,
                        {Value(std::string("Articulo revisado ") + std::to_string(figure)),
                         Value(static_cast<double>(figure % 100) / 10.0)})
                        .rowCount;
    });
    severalSyncs = syncs.syncs();
  }
  const double oneSync = OneSyncMilliseconds(root);
  std::printf("table: %u records, median of %d scans and %d seeks\n", kRecords, kScanRounds,
              kSeekRounds);
  std::printf("UPDATE … WHERE numart == ?, full scan (baseline): %8.3f ms\n", scanned);
  std::printf("UPDATE … WHERE numart == ?, .cdx seek:            %8.3f ms\n", sought);
  std::printf("seek against scan: %.1f x faster (goal: at least 100 x)\n", scanned / sought);
  std::printf("first write, with the check of the index before it: %.3f ms (goal: under 50 ms)\n",
              firstWrite);
  PrintSyncCost("full scan", static_cast<double>(scanSyncs) / kScanRounds, oneSync, scanned);
  PrintSyncCost(".cdx seek", static_cast<double>(seekSyncs) / kSeekRounds, oneSync, sought);
  std::printf("UPDATE of %lld records in one statement (full scan): %.3f ms\n",
              static_cast<long long>(severalRows), severalMs);
  PrintSyncCost("several records", static_cast<double>(severalSyncs) / kScanRounds, oneSync,
                severalMs);
  std::filesystem::remove_all(root);
  return 0;
}

// Searches a tag serves beyond equality, each against the same statement on the same records
// without an index, in one run, on disk:
// - a range SELECT (numart BETWEEN ? AND ?, 200 of 200,000 records) walked through a tag, against
//   the full scan;
// - ORDER BY existencia read in a tag's order, against the scan and the sort;
// - the agent's stock statement, SELECT SUM(existencia) FROM multialm WHERE numart == ?, on a tag
//   numart+numalm (a walk of the key's leading field) at 50,000 and at 200,000 records: its cost
//   should barely grow with the table.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/dbf/bench_tables.hpp"
#include "dbf/table/index_build.hpp"

using namespace qivo::dbf;
using namespace qivo::dbf::bench;

namespace {

constexpr std::uint32_t kRecords = 200000;
constexpr std::uint32_t kRangeWidth = 200;
constexpr int kRounds = 9;
constexpr int kStockStatements = 200;

std::size_t rowsOf(sql::Session& session, const sql::ParsedStatement& statement,
                   const std::vector<Value>& parameters) {
  return Run(session, statement, parameters).resultSet->rows.size();
}

// Stock of `records` / 5 articles in five warehouses each, in warehouse order (all articles of
// warehouse 01, then 02…), as a branch's multialm grows: records of one article lie far apart.
void writeStock(const std::filesystem::path& path, std::uint32_t records) {
  TableSpec spec;
  spec.fields = {{"NUMART", 'C', 20, 0, 0, 1, 1},
                 {"NUMALM", 'C', 4, 0, 0, 1, 1},
                 {"EXISTENCIA", 'N', 12, 2, 0, 1, 1}};
  std::string bytes = EmptyTableBytes(spec).value();
  bytes.pop_back();
  auto* header = reinterpret_cast<std::uint8_t*>(bytes.data());
  WriteU32(header + 4, records);
  const std::uint16_t recordLength = ReadU16(header + 10);
  const std::uint32_t articles = records / 5;
  std::string record(recordLength, ' ');
  for (std::uint32_t i = 0; i < records; ++i) {
    const std::uint32_t article = i % articles + 1;
    std::memcpy(record.data() + 1, Numart(article).data(), 20);
    char store[16];
    std::snprintf(store, sizeof store, "%02u  ", i / articles + 1);
    std::memcpy(record.data() + 21, store, 4);
    std::snprintf(record.data() + 25, 13, "%12.2f", (i % 37) * 1.5);
    bytes += record;
  }
  bytes += '\x1A';
  std::ofstream(path, std::ios::binary) << bytes;
}

// Milliseconds per stock statement over `kStockStatements` articles spread over the table.
double stockMilliseconds(sql::Session& session, const sql::ParsedStatement& sum,
                         std::uint32_t records, double& sink) {
  const std::uint32_t articles = records / 5;
  return MedianMilliseconds(
             kRounds,
             [&] {
               for (int i = 0; i < kStockStatements; ++i) {
                 const auto article = static_cast<std::uint32_t>(i * 7919 % articles + 1);
                 const sql::Outcome outcome = Run(session, sum, {Value(Numart(article))});
                 sink += std::get<double>(outcome.resultSet->rows[0][0]);
               }
             }) /
         kStockStatements;
}

}  // namespace

int main() {
  auto [root, scan, walk] = TwoCopiesIndexed("qivo-dbf-range-bench", kRecords,
                                             {{"NUMART", "numart"}, {"EXIST", "existencia"}});

  // A range of 200 articles from the middle of the table.
  auto range =
      sql::Parse("SELECT numart, existencia FROM arts WHERE numart BETWEEN ? AND ?").value();
  const std::vector<Value> bounds = {Value(Numart(100001)), Value(Numart(100000 + kRangeWidth))};
  if (rowsOf(scan, range, bounds) != kRangeWidth || rowsOf(walk, range, bounds) != kRangeWidth) {
    std::fprintf(stderr, "wrong range\n");
    return 1;
  }
  const double rangeScanned = MedianMilliseconds(kRounds, [&] { rowsOf(scan, range, bounds); });
  const double rangeWalked = MedianMilliseconds(kRounds, [&] { rowsOf(walk, range, bounds); });

  // The whole table ordered by a field whose values repeat in an order unlike the records'.
  auto ordered = sql::Parse("SELECT numart, existencia FROM arts ORDER BY existencia").value();
  {
    const auto scannedRows = Run(scan, ordered, {}).resultSet->rows;
    if (Run(walk, ordered, {}).resultSet->rows != scannedRows || scannedRows.size() != kRecords) {
      std::fprintf(stderr, "ORDER BY through the tag differs from the sort\n");
      return 1;
    }
  }
  const double sortScanned = MedianMilliseconds(kRounds, [&] { rowsOf(scan, ordered, {}); });
  const double sortWalked = MedianMilliseconds(kRounds, [&] { rowsOf(walk, ordered, {}); });
  // What any SELECT of every record costs to make its 200,000 result rows, ordered or not.
  auto everything = sql::Parse("SELECT numart, existencia FROM arts").value();
  const double unordered = MedianMilliseconds(kRounds, [&] { rowsOf(scan, everything, {}); });
  // The first rows in that order (and those tied with the last: 200 records share a value).
  auto first =
      sql::Parse("SELECT TOP 20 numart, existencia FROM arts ORDER BY existencia DESC").value();
  if (Run(walk, first, {}).resultSet->rows != Run(scan, first, {}).resultSet->rows) {
    std::fprintf(stderr, "TOP through the tag differs from the sort\n");
    return 1;
  }
  const double topScanned = MedianMilliseconds(kRounds, [&] { rowsOf(scan, first, {}); });
  const double topWalked = MedianMilliseconds(kRounds, [&] { rowsOf(walk, first, {}); });

  std::printf("table: %u records on disk at %s (median of %d rounds, files in the page cache)\n",
              kRecords, root.string().c_str(), kRounds);
  std::printf("range SELECT of %u records, full scan:     %9.3f ms\n", kRangeWidth, rangeScanned);
  std::printf("range SELECT of %u records, tag walked:    %9.3f ms\n", kRangeWidth, rangeWalked);
  std::printf("range through a tag against the scan: %.1f x faster (goal: at least 20 x)\n",
              rangeScanned / rangeWalked);
  std::printf("ORDER BY existencia, scan and sort:         %9.3f ms\n", sortScanned);
  std::printf("ORDER BY existencia, in the tag's order:    %9.3f ms\n", sortWalked);
  std::printf("ORDER BY on a tag against scan and sort: %.1f x faster (goal: at least 5 x)\n",
              sortScanned / sortWalked);
  std::printf("  of which making the %u result rows (the same SELECT unordered): %.3f ms\n",
              kRecords, unordered);
  std::printf("TOP 20 ORDER BY existencia DESC, scan and sort: %9.3f ms\n", topScanned);
  std::printf("TOP 20 ORDER BY existencia DESC, tag's order:   %9.3f ms\n", topWalked);
  std::printf("TOP n on a tag against scan and sort: %.1f x faster (goal: at least 5 x)\n",
              topScanned / topWalked);

  // The agent's stock statement at two sizes of multialm.
  auto sum = sql::Parse("SELECT SUM(existencia) FROM multialm WHERE numart == ?").value();
  double sink = 0;
  double perStatement[2] = {0, 0};
  double scannedLarge = 0;
  const std::uint32_t sizes[2] = {50000, 200000};
  for (int k = 0; k < 2; ++k) {
    const auto folder = root / ("stock-" + std::to_string(sizes[k]));
    std::filesystem::create_directories(folder);
    writeStock(folder / "multialm.dbf", sizes[k]);
    if (k == 1) {
      sql::Session plain = SessionIn(folder);
      scannedLarge = MedianMilliseconds(3, [&] {
        sink += std::get<double>(Run(plain, sum, {Value(Numart(7))}).resultSet->rows[0][0]);
      });
    }
    if (!CreateStructuralIndex(folder / "multialm.dbf",
                               {{"NUMART", "numart+numalm"}, {"NUMALM", "numalm"}})) {
      return 1;
    }
    sql::Session session = SessionIn(folder);
    perStatement[k] = stockMilliseconds(session, sum, sizes[k], sink);
  }
  std::printf("SUM(existencia) WHERE numart == ?, multialm of %u records:  %8.4f ms\n", sizes[0],
              perStatement[0]);
  std::printf("SUM(existencia) WHERE numart == ?, multialm of %u records: %8.4f ms\n", sizes[1],
              perStatement[1]);
  std::printf("the same at %u records by full scan (no index):         %8.4f ms\n", sizes[1],
              scannedLarge);
  std::printf("stock statement at 200,000 against 50,000 records: %.2f x (goal: barely above 1)\n",
              perStatement[1] / perStatement[0]);
  std::filesystem::remove_all(root);
  return sink == 0 ? 1 : 0;
}

// SELECT COUNT(1) FROM arts WHERE NUMART == ? on a 200,000-record table: by full scan, and by a
// seek in the table's .cdx, each against a plain sequential read of the same file in the same run.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/dbf/bench_tables.hpp"
#include "dbf/table/cdx_builder.hpp"

using namespace qivo::dbf;
using namespace qivo::dbf::bench;

namespace {

// Both tables hold this many articles, and the index gets one entry for each, so the key looked up
// in main must number at most 200000.
constexpr std::uint32_t kRecords = 200000;
constexpr int kRounds = 15;

// Reads in 1 MiB chunks until ReadAt returns 0, the end of the file. The sum gives the caller a
// result that depends on the bytes read.
std::uint64_t readWholeFile(const std::filesystem::path& path) {
  auto file = File::Open(path, File::Access::kRead).value();
  std::vector<char> buffer(1 << 20);
  std::uint64_t sum = 0;
  for (std::uint64_t offset = 0;;) {
    const std::size_t got = file.ReadAt(offset, buffer.data(), buffer.size()).value();
    if (got == 0) break;
    // One byte in every 4096 is enough to use the data, while adding little work of its own to the
    // baseline.
    for (std::size_t i = 0; i < got; i += 4096) sum += static_cast<unsigned char>(buffer[i]);
    offset += got;
  }
  return sum;
}

// The count is the single cell of the result, and std::get throws if it holds another type than a
// 64-bit integer. A failed statement ends the program inside Run.
std::int64_t count(sql::Session& session, const sql::ParsedStatement& statement,
                   const std::string& key) {
  return std::get<std::int64_t>(Run(session, statement, {Value(key)}).resultSet->rows[0][0]);
}

}  // namespace

int main() {
  const auto root = TwoCopies("qivo-dbf-bench", kRecords);
  FlagStructuralIndex(root / "indexed" / "arts.dbf");
  CdxTagSpec tag{"NUMART", "numart", 20, ' ', kTagCompact | kTagCompound, {}};
  // WriteArticles stores article n as record n, counting from 1, so the same number serves as key
  // and record number. The keys are padded to the tag's 20 characters and come out in ascending
  // order.
  for (std::uint32_t n = 1; n <= kRecords; ++n) tag.entries.push_back({Numart(n), n});
  if (!WriteCdx(root / "indexed" / "arts.cdx", {tag})) return 1;

  auto parsed = sql::Parse("SELECT COUNT(1) FROM arts WHERE NUMART == ?").value();
  sql::Session scan = SessionIn(root / "plain");
  sql::Session seek = SessionIn(root / "indexed");
  // The text of Numart(150000) without its padding, so it matches record 150000 alone, three
  // quarters of the way into the table.
  const std::string key = "ART0150000";
  // Both roads must find exactly one record before any timing, or the figures would compare
  // different answers.
  if (count(scan, parsed, key) != 1 || count(seek, parsed, key) != 1) {
    std::fprintf(stderr, "wrong count\n");
    return 1;
  }

  // Collects every round's result so that the work stays in use; the exit status depends on it.
  std::uint64_t sink = 0;
  const double baseline =
      MedianMilliseconds(kRounds, [&] { sink += readWholeFile(root / "plain" / "arts.dbf"); });
  const double scanned = MedianMilliseconds(
      kRounds, [&] { sink += static_cast<std::uint64_t>(count(scan, parsed, key)); });
  const double sought = MedianMilliseconds(
      kRounds, [&] { sink += static_cast<std::uint64_t>(count(seek, parsed, key)); });
  const auto size = std::filesystem::file_size(root / "plain" / "arts.dbf");
  std::printf("table: %u records, %.1f MB (median of %d rounds, file in the page cache)\n",
              kRecords, size / 1e6, kRounds);
  std::printf("sequential read of the file (baseline): %8.3f ms\n", baseline);
  std::printf("COUNT(1) WHERE NUMART == ?, full scan:  %8.3f ms  = %.2f x baseline\n", scanned,
              scanned / baseline);
  std::printf("COUNT(1) WHERE NUMART == ?, .cdx seek:  %8.3f ms  = %.4f x baseline\n", sought,
              sought / baseline);
  std::printf("seek against scan: %.1f x faster (goal: at least 50 x)\n", scanned / sought);
  std::filesystem::remove_all(root);
  return sink == 0 ? 1 : 0;
}

// SELECT COUNT(1) FROM arts WHERE NUMART == ? on a 200,000-record table: by full scan, and by a
// seek in the table's .cdx, each against a plain sequential read of the same file in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dbf/sql/executor.hpp"
#include "dbf/sql/parser.hpp"
#include "dbf/table/cdx_builder.hpp"
#include "dbf/table/file.hpp"
#include "dbf/table/table_create.hpp"
#include "dbf/table/table_header.hpp"

using namespace qivo::dbf;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kRecords = 200000;
constexpr int kRounds = 15;

std::string numart(std::uint32_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "ART%07u", n);
  std::string key = text;
  key.resize(20, ' ');
  return key;
}

// The table written in one go: header from the table layer, then the records' bytes.
void writeTable(const std::filesystem::path& path) {
  TableSpec spec;
  spec.fields = {{"NUMART", 'C', 20, 0, 0, 1, 1},  {"ALMACEN", 'C', 4, 0, 0, 1, 1},
                 {"DESCRIP", 'C', 60, 0, 0, 1, 1}, {"EXISTENCIA", 'N', 12, 2, 0, 1, 1},
                 {"PRECIO", 'Y', 8, 4, 0, 1, 1},   {"ALTA", 'D', 8, 0, 0, 1, 1}};
  std::string bytes = EmptyTableBytes(spec).value();
  bytes.pop_back();  // the end mark goes after the records
  auto* header = reinterpret_cast<std::uint8_t*>(bytes.data());
  WriteU32(header + 4, kRecords);
  const std::uint16_t recordLength = ReadU16(header + 10);
  std::string record(recordLength, ' ');
  for (std::uint32_t n = 1; n <= kRecords; ++n) {
    std::memcpy(record.data() + 1, numart(n).data(), 20);
    std::memcpy(record.data() + 21, "01  ", 4);
    std::snprintf(record.data() + 25, 61, "%-60s", "Articulo de prueba");
    std::snprintf(record.data() + 85, 13, "%12.2f", n % 1000 / 10.0);
    std::memset(record.data() + 97, 0, 8);
    std::memcpy(record.data() + 105, "20240517", 8);
    bytes += record;
  }
  bytes += '\x1A';
  std::ofstream(path, std::ios::binary) << bytes;
}

template <class Work>
double medianMilliseconds(Work&& work) {
  std::vector<double> times;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

std::uint64_t readWholeFile(const std::filesystem::path& path) {
  auto file = File::Open(path, File::Access::kRead).value();
  std::vector<char> buffer(1 << 20);
  std::uint64_t sum = 0;
  for (std::uint64_t offset = 0;;) {
    const std::size_t got = file.ReadAt(offset, buffer.data(), buffer.size()).value();
    if (got == 0) break;
    for (std::size_t i = 0; i < got; i += 4096) sum += static_cast<unsigned char>(buffer[i]);
    offset += got;
  }
  return sum;
}

std::int64_t count(sql::Session& session, const sql::ParsedStatement& statement,
                   const std::string& key) {
  auto outcome = sql::Execute(session, statement.statement, {Value(key)});
  if (!outcome) {
    std::fprintf(stderr, "%s\n", outcome.error().message().c_str());
    std::exit(1);
  }
  return std::get<std::int64_t>(outcome->resultSet->rows[0][0]);
}

}  // namespace

int main() {
  const auto root = std::filesystem::temp_directory_path() / "qivo-dbf-bench";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "scan");
  std::filesystem::create_directories(root / "indexed");
  writeTable(root / "scan" / "arts.dbf");
  std::filesystem::copy_file(root / "scan" / "arts.dbf", root / "indexed" / "arts.dbf");
  CdxTagSpec tag{"NUMART", "numart", 20, ' ', kTagCompact | kTagCompound, {}};
  for (std::uint32_t n = 1; n <= kRecords; ++n) tag.entries.push_back({numart(n), n});
  if (!WriteCdx(root / "indexed" / "arts.cdx", {tag})) return 1;

  auto parsed = sql::Parse("SELECT COUNT(1) FROM arts WHERE NUMART == ?").value();
  sql::Session scan;
  scan.folder = root / "scan";
  sql::Session seek;
  seek.folder = root / "indexed";
  const std::string key = "ART0150000";
  if (count(scan, parsed, key) != 1 || count(seek, parsed, key) != 1) {
    std::fprintf(stderr, "wrong count\n");
    return 1;
  }

  std::uint64_t sink = 0;
  const double baseline =
      medianMilliseconds([&] { sink += readWholeFile(root / "scan" / "arts.dbf"); });
  const double scanned =
      medianMilliseconds([&] { sink += static_cast<std::uint64_t>(count(scan, parsed, key)); });
  const double sought =
      medianMilliseconds([&] { sink += static_cast<std::uint64_t>(count(seek, parsed, key)); });
  const auto size = std::filesystem::file_size(root / "scan" / "arts.dbf");
  std::printf("table: %u records, %.1f MB (median of %d rounds, file in the page cache)\n",
              kRecords, size / 1e6, kRounds);
  std::printf("sequential read of the file (baseline): %8.3f ms\n", baseline);
  std::printf("COUNT(1) WHERE NUMART == ?, full scan:  %8.3f ms  = %.2f x baseline\n", scanned,
              scanned / baseline);
  std::printf("COUNT(1) WHERE NUMART == ?, .cdx seek:  %8.3f ms  = %.4f x baseline\n", sought,
              sought / baseline);
  std::filesystem::remove_all(root);
  return sink == 0 ? 1 : 0;
}

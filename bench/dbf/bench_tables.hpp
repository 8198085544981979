#pragma once

// What the DBF benchmarks share: a large article table written in one go, the header flag that
// names its structural index, running statements, and a median of timed rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/bench_disk.hpp"
#include "dbf/sql/executor.hpp"
#include "dbf/sql/parser.hpp"
#include "dbf/table/file.hpp"
#include "dbf/table/file_observer.hpp"
#include "dbf/table/index_build.hpp"
#include "dbf/table/table_create.hpp"
#include "dbf/table/table_header.hpp"

namespace qivo::dbf::bench {

using Clock = std::chrono::steady_clock;

inline std::string Numart(std::uint32_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "ART%07u", n);
  std::string key = text;
  key.resize(20, ' ');
  return key;
}

// `records` articles ART0000001… in order: header from the table layer, then the records' bytes.
inline void WriteArticles(const std::filesystem::path& path, std::uint32_t records) {
  TableSpec spec;
  spec.fields = {{"NUMART", 'C', 20, 0, 0, 1, 1},  {"ALMACEN", 'C', 4, 0, 0, 1, 1},
                 {"DESCRIP", 'C', 60, 0, 0, 1, 1}, {"EXISTENCIA", 'N', 12, 2, 0, 1, 1},
                 {"PRECIO", 'Y', 8, 4, 0, 1, 1},   {"ALTA", 'D', 8, 0, 0, 1, 1}};
  std::string bytes = EmptyTableBytes(spec).value();
  bytes.pop_back();  // the end mark goes after the records
  auto* header = reinterpret_cast<std::uint8_t*>(bytes.data());
  WriteU32(header + 4, records);
  const std::uint16_t recordLength = ReadU16(header + 10);
  std::string record(recordLength, ' ');
  for (std::uint32_t n = 1; n <= records; ++n) {
    std::memcpy(record.data() + 1, Numart(n).data(), 20);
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

// A fresh folder `name` on disk (qivo::bench::BenchFolder()): every statement now syncs what it
// wrote, and a sync in memory would cost nothing. The same article table goes in its "plain" and
// "indexed" folders; the caller gives the second one its index.
using qivo::bench::BenchFolder;
using qivo::bench::OneSyncMilliseconds;

inline std::filesystem::path TwoCopies(const std::string& name, std::uint32_t records) {
  const auto base = BenchFolder();
  const auto root = base / name;
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "plain");
  std::filesystem::create_directories(root / "indexed");
  WriteArticles(root / "plain" / "arts.dbf", records);
  std::filesystem::copy_file(root / "plain" / "arts.dbf", root / "indexed" / "arts.dbf");
  return root;
}

// The header flag that tells FoxPro (and this driver) to keep and trust the .cdx beside it.
inline void FlagStructuralIndex(const std::filesystem::path& path) {
  auto file = File::Open(path, File::Access::kReadWrite).value();
  std::uint8_t flags = 0;
  if (file.ReadAt(28, &flags, 1).value() != 1) std::exit(1);
  flags |= kTableHasCdx;
  if (!file.WriteAt(28, &flags, 1)) std::exit(1);
}

inline sql::Session SessionIn(const std::filesystem::path& folder) {
  sql::Session session;
  session.folder = folder;
  return session;
}

// The two copies of TwoCopies with a session on each, the "indexed" one given a structural
// index of `tags` (the program ends when that fails).
struct PlainAndIndexed {
  std::filesystem::path root;
  sql::Session plain;
  sql::Session indexed;
};
inline PlainAndIndexed TwoCopiesIndexed(const std::string& name, std::uint32_t records,
                                        const std::vector<TagDefinition>& tags) {
  auto root = TwoCopies(name, records);
  if (auto created = CreateStructuralIndex(root / "indexed" / "arts.dbf", tags); !created) {
    std::fprintf(stderr, "%s\n", created.error().message().c_str());
    std::exit(1);
  }
  return {root, SessionIn(root / "plain"), SessionIn(root / "indexed")};
}

// Runs a statement that must succeed.
inline sql::Outcome Run(sql::Session& session, const sql::ParsedStatement& statement,
                        const std::vector<Value>& parameters) {
  auto outcome = sql::Execute(session, statement.statement, parameters);
  if (!outcome) {
    std::fprintf(stderr, "%s\n", outcome.error().message().c_str());
    std::exit(1);
  }
  return std::move(*outcome);
}

// Counts the syncs (of files and of folders) the table layer makes while it lives.
class SyncCount {
 public:
  SyncCount() {
    SetFileObserver([this](const FileEvent& event) -> Status {
      if (event.kind == FileEvent::Kind::kSync || event.kind == FileEvent::Kind::kSyncFolder) {
        ++syncs_;
      }
      return {};
    });
  }
  ~SyncCount() { SetFileObserver(nullptr); }
  SyncCount(const SyncCount&) = delete;
  SyncCount& operator=(const SyncCount&) = delete;
  [[nodiscard]] std::uint64_t syncs() const { return syncs_; }

 private:
  std::uint64_t syncs_ = 0;
};

// One line: the syncs a statement makes and what they cost at the price of one sync of this disk,
// beside the time the statement takes.
inline void PrintSyncCost(const char* what, double syncsPerStatement, double oneSync,
                          double statementMs) {
  std::printf("%s: %.2f syncs per statement = %.3f ms at %.3f ms per sync, of %.3f ms\n", what,
              syncsPerStatement, syncsPerStatement * oneSync, oneSync, statementMs);
}

template <class Work>
double MedianMilliseconds(int rounds, Work&& work) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace qivo::dbf::bench

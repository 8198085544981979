#pragma once

// What every benchmark that writes files shares: the working folder on the disk beside the build
// (a branch PC has a disk; a folder in memory hides the cost of every sync), and what one sync of
// that disk costs, measured in the same run so that each figure can be read against it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "dbf/table/file.hpp"

#ifndef QIVO_BENCH_DEFAULT_DIR
#error "QIVO_BENCH_DEFAULT_DIR names the benchmarks' folder on the disk beside the build"
#endif

namespace qivo::bench {

// $QIVO_BENCH_DIR when set (/dev/shm only when it says so), else a folder beside the build.
inline std::filesystem::path BenchFolder() {
  const char* chosen = std::getenv("QIVO_BENCH_DIR");
  std::filesystem::path folder = chosen != nullptr && *chosen != '\0'
                                     ? std::filesystem::path(chosen)
                                     : std::filesystem::path(QIVO_BENCH_DEFAULT_DIR);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder;
}

// What one sync of the disk under `folder` costs: a sector rewritten and synced, the median of
// many.
inline double OneSyncMilliseconds(const std::filesystem::path& folder) {
  using Clock = std::chrono::steady_clock;
  const auto path = folder / "sync-probe";
  std::filesystem::remove(path);
  auto file = dbf::File::CreateNew(path);
  if (!file) std::exit(1);
  char sector[512] = {};
  std::vector<double> times;
  for (int i = 0; i < 200; ++i) {
    sector[0] = static_cast<char>(i);
    const auto start = Clock::now();
    if (!file->WriteAt(0, sector, sizeof sector) || !file->Sync()) std::exit(1);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::filesystem::remove(path);
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The line every road benchmark prints: where it worked and what a sync costs there.
inline void PrintSyncCost(const std::filesystem::path& folder) {
  std::printf("working folder: %s; one sync there: %.3f ms\n", folder.string().c_str(),
              OneSyncMilliseconds(folder));
}

}  // namespace qivo::bench

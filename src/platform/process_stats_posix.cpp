#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/process_stats.hpp"

namespace qivo::platform {

std::optional<std::uint64_t> ResidentMemoryBytes() {
  // /proc/self/statm: total program size, then resident pages.
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
  if (!(statm >> size >> resident)) return std::nullopt;
  const long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) return std::nullopt;
  return resident * static_cast<std::uint64_t>(page);
}

std::optional<std::uint64_t> OpenDescriptors() {
  std::error_code ec;
  std::filesystem::directory_iterator entries("/proc/self/fd", ec);
  if (ec) return std::nullopt;
  std::uint64_t count = 0;
  for (const auto& entry : entries) {
    (void)entry;
    ++count;
  }
  // The listing itself held one descriptor open while it ran.
  return count > 0 ? count - 1 : 0;
}

}  // namespace qivo::platform

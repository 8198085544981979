#include <windows.h>

// psapi.h builds on windows.h.
#include <psapi.h>

#include "platform/process_stats.hpp"

namespace qivo::platform {

// The working set is what Windows keeps of the process in memory, its resident size.
std::optional<std::uint64_t> ResidentMemoryBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return std::nullopt;
  return static_cast<std::uint64_t>(counters.WorkingSetSize);
}

std::optional<std::uint64_t> OpenDescriptors() {
  DWORD handles = 0;
  if (!GetProcessHandleCount(GetCurrentProcess(), &handles)) return std::nullopt;
  return static_cast<std::uint64_t>(handles);
}

}  // namespace qivo::platform

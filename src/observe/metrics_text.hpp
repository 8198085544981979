#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "observe/location_snapshot.hpp"

namespace qivo::observe {

// The process's own figures; none where the system could not tell.
struct ProcessFigures {
  std::optional<std::uint64_t> residentBytes;
  std::optional<std::uint64_t> openDescriptors;
  // Console lines dropped because the console did not read them in time.
  std::uint64_t consoleLinesDropped = 0;
};

// The agent's metrics in the Prometheus text exposition format (version 0.0.4), every location
// labelled with its name (never its api key) and each stream with its direction.
[[nodiscard]] std::string RenderMetrics(const std::vector<LocationSnapshot>& locations,
                                        const ProcessFigures& process);

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace qivo::observe

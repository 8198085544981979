#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <vector>

#include "observe/location_snapshot.hpp"

namespace qivo::observe {

// The answer of the health check: healthy (HTTP 200) when every configured location runs, no
// stream has been held, MySQL answers, every status file can be written and the central service
// has not been silent for longer than `threshold`; otherwise 503 with a reason per problem. The
// body follows the reply conventions: a `msg`, then `locations` (name and state of each),
// `reasons`, and `warnings`: the streams held for less than `threshold`, which keep the answer 200
// but change its `msg`.
// (The moves clang-tidy sees throwing are nlohmann::json's, which are noexcept.)
struct HealthReport {  // NOLINT(bugprone-exception-escape)
  bool healthy = true;
  nlohmann::json body;
};

[[nodiscard]] HealthReport AssessHealth(const std::vector<LocationSnapshot>& locations,
                                        std::chrono::seconds threshold);

}  // namespace qivo::observe

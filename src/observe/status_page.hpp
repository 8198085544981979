#pragma once

#include <string>
#include <vector>

#include "observe/location_snapshot.hpp"

namespace qivo::observe {

// The status page for support staff: one self-contained HTML document (no outside assets) that
// reloads itself every `refreshSeconds`, with a row per location (id "location-<n>", class of its
// state): name, masked api key, state, queue depth, last successes, the held events' errors and
// an inline SVG chart of the events applied per minute over the last hour.
[[nodiscard]] std::string RenderStatusPage(const std::vector<LocationSnapshot>& locations,
                                           int refreshSeconds = 10);

inline constexpr const char* kHtmlContentType = "text/html; charset=utf-8";

}  // namespace qivo::observe

#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/local_time.hpp"

namespace qivo::utils {

using SystemTime = platform::SystemTime;

// "26 Aug 19 17:05 CST": the stamp of log records, in local time.
std::string Rfc822Stamp(SystemTime when);

// A moment counted in whole seconds of UTC. Unlike SystemTime (nanoseconds, years 1678 to 2261)
// it reaches every four-digit year, so event times from year 1 to 9999 keep their value.
using UtcSeconds = std::chrono::sys_seconds;

// The zero time: year 1, January 1, 00:00:00 UTC.
inline constexpr UtcSeconds kZeroTime{
    std::chrono::sys_days{std::chrono::year{1} / std::chrono::January / 1}};

// "2019-08-26T17:05:09-05:00" (or "...Z" at a zero offset), in local time, no fraction.
std::string Rfc3339(SystemTime when);

// Reads what Rfc3339 writes ("2019-08-26T17:05:09-05:00", "...Z"); none for anything else.
std::optional<UtcSeconds> ParseRfc3339(std::string_view text);

// "2019-08-26T22:05:09Z": a UTC moment printed in UTC whatever the local zone; the year always
// has four digits ("0001-01-01T00:00:00Z").
std::string Rfc3339Utc(UtcSeconds when);

// "2019-08-26": the local calendar date that names the day's log files.
std::string LocalDate(SystemTime when);

// A signed nanosecond count as people read it: "0s", "800ns", "350µs", "1.5ms", "2.5s",
// "1m30s", "1h0m5.25s", "-2ms".
std::string FormatDuration(std::chrono::nanoseconds duration);

}  // namespace qivo::utils

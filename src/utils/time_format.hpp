#pragma once

#include <chrono>
#include <string>

#include "platform/local_time.hpp"

namespace qivo::utils {

using SystemTime = platform::SystemTime;

// "26 Aug 19 17:05 CST": the stamp of log records, in local time.
std::string Rfc822Stamp(SystemTime when);

// "2019-08-26T17:05:09-05:00" (or "...Z" at a zero offset), in local time, no fraction.
std::string Rfc3339(SystemTime when);

// "2019-08-26": the local calendar date that names the day's log files.
std::string LocalDate(SystemTime when);

// A signed nanosecond count as people read it: "0s", "800ns", "350µs", "1.5ms", "2.5s",
// "1m30s", "1h0m5.25s", "-2ms".
std::string FormatDuration(std::chrono::nanoseconds duration);

}  // namespace qivo::utils

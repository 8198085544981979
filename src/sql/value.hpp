#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <variant>
#include <vector>

#include "platform/local_time.hpp"
#include "utils/error.hpp"

namespace qivo::sql {

// SQL NULL.
using Null = std::monostate;

// A byte sequence: binary data, or character data in a database's own code page that nobody
// converted (for example a FoxPro CHAR column read through ODBC). Kept apart from text, which is
// always UTF-8.
struct Bytes {
  std::string data;

  friend bool operator==(const Bytes&, const Bytes&) = default;
};

// A point in time as a database holds it: calendar fields and the offset from UTC of the zone
// they are in. Drivers bind the fields as they are, without converting zones; values read from
// a database carry the local zone's offset at that time. Fields are kept rather than an instant
// because databases hold years (year 1 for a bare time of day) that a nanosecond clock cannot.
struct DateTime {
  int year = 1;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nanosecond = 0;        // 0..999999999
  int utcOffsetSeconds = 0;  // east of UTC is positive

  // The given local calendar time, with the local zone's offset at that time.
  static DateTime InLocalZone(int year, int month, int day, int hour, int minute, int second,
                              int nanosecond = 0);
  // The instant broken down in the local zone.
  static DateTime FromSystemTime(platform::SystemTime when);

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// One value handed to a statement or read from a row. A text is UTF-8.
using Value = std::variant<Null, std::int64_t, double, bool, Bytes, std::string, DateTime>;

// One row of a result, a value per column, by position.
using Row = std::vector<Value>;

[[nodiscard]] inline bool IsNull(const Value& value) { return std::holds_alternative<Null>(value); }

// Reading a value as the type a caller wants. An integer reads as the nearest double; a double
// reads as an integer only when it is whole and in range; texts and byte sequences are parsed
// whole (no blanks); only the integers 0 and 1 read as a bool; NULL never converts. Errors read
// like "converting NULL to double is unsupported".
[[nodiscard]] utils::Result<std::int64_t> AsInt64(const Value& value);
[[nodiscard]] utils::Result<double> AsDouble(const Value& value);
[[nodiscard]] utils::Result<bool> AsBool(const Value& value);
// Text and bytes as they are; numbers in their shortest exact decimal form; a point in time as
// "2006-01-02T15:04:05.999999999-07:00".
[[nodiscard]] utils::Result<std::string> AsString(const Value& value);

// For test output and debugging: a value in a readable form ("NULL", 12, 1.5, true, "text",
// Bytes("..."), DateTime(...)).
std::string Describe(const Value& value);
std::ostream& operator<<(std::ostream& out, const Bytes& value);
std::ostream& operator<<(std::ostream& out, const DateTime& value);

}  // namespace qivo::sql

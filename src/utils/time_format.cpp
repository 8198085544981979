/*
 * Turns moments and durations into the texts used in the logs, and reads the RFC 3339 form back.
 * Local-time formats ask platform::ToLocal for the calendar fields, while Rfc3339Utc works them
 * out with chrono; both RFC 3339 writers meet in Rfc3339Of, so their layout stays the same.
 * ParseRfc3339 reads that layout by fixed positions, and no call changes shared state.
 */
#include "utils/time_format.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>

namespace qivo::utils {
namespace {

constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Writes `value` with `precision` implied fraction digits, dropping trailing zeros and a bare
// point: (1500, 3) gives "1.5", (2000, 3) gives "2".
std::string WithFraction(std::uint64_t value, int precision) {
  std::uint64_t scale = 1;
  for (int i = 0; i < precision; ++i) scale *= 10;
  std::string text = std::to_string(value / scale);
  std::uint64_t fraction = value % scale;
  if (fraction == 0) return text;
  // Padded to the full precision, or leading zeros would be lost: for (1050, 3) the fraction 50
  // becomes "050", then "05", and the result is "1.05" rather than "1.5".
  std::string digits = fmt::format("{:0{}}", fraction, precision);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return text + "." + digits;
}

// The calendar fields and offset of `t` in RFC 3339 form: four-digit year (zero-padded below
// 1000), no fraction, "Z" at a zero offset.
std::string Rfc3339Of(const platform::LocalTime& t) {
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.year, t.month, t.day,
                                 t.hour, t.minute, t.second);
  if (t.utcOffsetSeconds == 0) return text + "Z";
  // The magnitude is split apart from the sign, since `/` and `%` on a negative count would give
  // two negative parts: -18000 seconds becomes 300 minutes and prints "-05:00".
  const int offsetMinutes =
      (t.utcOffsetSeconds < 0 ? -t.utcOffsetSeconds : t.utcOffsetSeconds) / 60;
  return text + fmt::format("{}{:02}:{:02}", t.utcOffsetSeconds < 0 ? '-' : '+', offsetMinutes / 60,
                            offsetMinutes % 60);
}

}  // namespace

std::string Rfc822Stamp(SystemTime when) {
  const platform::LocalTime t = platform::ToLocal(when);
  // kMonths.at throws std::out_of_range for a month outside 1 to 12, so t.month has to be counted
  // from 1.
  return fmt::format("{:02} {} {:02} {:02}:{:02} {}", t.day, kMonths.at(t.month - 1), t.year % 100,
                     t.hour, t.minute, t.zoneAbbreviation);
}

std::string Rfc3339(SystemTime when) { return Rfc3339Of(platform::ToLocal(when)); }

std::optional<UtcSeconds> ParseRfc3339(std::string_view text) {
  // "YYYY-MM-DDThh:mm:ss" then "Z" or "+hh:mm" / "-hh:mm".
  const auto digits = [&](std::size_t at, std::size_t count) -> std::optional<int> {
    // Text that is too short is refused here, before any character past its end is read.
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  const auto at = [&](std::size_t i, char c) { return i < text.size() && text[i] == c; };
  const auto year = digits(0, 4);
  const auto month = digits(5, 2);
  const auto day = digits(8, 2);
  const auto hour = digits(11, 2);
  const auto minute = digits(14, 2);
  const auto second = digits(17, 2);
  if (!year || !month || !day || !hour || !minute || !second || !at(4, '-') || !at(7, '-') ||
      !at(10, 'T') || !at(13, ':') || !at(16, ':')) {
    return std::nullopt;
  }
  int offsetMinutes = 0;
  // The exact lengths refuse trailing text and fractions of a second, as in "09.5Z".
  if (text.size() == 20 && at(19, 'Z')) {
    offsetMinutes = 0;
  } else if (text.size() == 25 && (at(19, '+') || at(19, '-')) && at(22, ':')) {
    const auto offsetHours = digits(20, 2);
    const auto offsetRest = digits(23, 2);
    if (!offsetHours || !offsetRest) return std::nullopt;
    offsetMinutes = (*offsetHours * 60 + *offsetRest) * (at(19, '-') ? -1 : 1);
  } else {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year{*year},
                                         std::chrono::month{static_cast<unsigned>(*month)},
                                         std::chrono::day{static_cast<unsigned>(*day)}};
  // ok() refuses days the month lacks, such as 2019-02-29. Second 60 is let through, as in a leap
  // second, and the sum below carries it into the next minute.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  // Local time minus its offset is UTC: 17:05:09-05:00 has an offset of -300 minutes and gives
  // 22:05:09.
  return std::chrono::sys_days{date} + std::chrono::hours{*hour} + std::chrono::minutes{*minute} +
         std::chrono::seconds{*second} - std::chrono::minutes{offsetMinutes};
}

std::string Rfc3339Utc(UtcSeconds when) {
  using namespace std::chrono;
  // floor rounds down where a cast would round toward zero: one second before 1970 falls on
  // 1969-12-31 with 23:59:59 left over, not on 1970-01-01 with a negative time.
  const sys_days day = floor<days>(when);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{when - day};
  platform::LocalTime t;
  t.year = static_cast<int>(date.year());
  t.month = static_cast<int>(static_cast<unsigned>(date.month()));
  t.day = static_cast<int>(static_cast<unsigned>(date.day()));
  t.hour = static_cast<int>(time.hours().count());
  t.minute = static_cast<int>(time.minutes().count());
  t.second = static_cast<int>(time.seconds().count());
  return Rfc3339Of(t);
}

std::string LocalDate(SystemTime when) {
  const platform::LocalTime t = platform::ToLocal(when);
  return fmt::format("{:04}-{:02}-{:02}", t.year, t.month, t.day);
}

std::string FormatDuration(std::chrono::nanoseconds duration) {
  const std::int64_t count = duration.count();
  if (count == 0) return "0s";
  // Work on the magnitude as unsigned so the most negative value has no overflow.
  const std::uint64_t u =
      count < 0 ? ~static_cast<std::uint64_t>(count) + 1 : static_cast<std::uint64_t>(count);
  const std::string sign = count < 0 ? "-" : "";
  constexpr std::uint64_t kSecond = 1'000'000'000;
  if (u < 1'000) return sign + WithFraction(u, 0) + "ns";
  if (u < 1'000'000) return sign + WithFraction(u, 3) + "\u00b5s";
  if (u < kSecond) return sign + WithFraction(u, 6) + "ms";

  const std::uint64_t totalSeconds = u / kSecond;
  // The text grows from the right. For 3605.25 s, 3605 % 60 leaves 5 s plus 250'000'000 ns, so
  // "5.25s"; 60 whole minutes put "0m" in front, and one hour makes it "1h0m5.25s".
  std::string text = WithFraction(totalSeconds % 60 * kSecond + u % kSecond, 9) + "s";
  const std::uint64_t totalMinutes = totalSeconds / 60;
  if (totalMinutes > 0) {
    text = std::to_string(totalMinutes % 60) + "m" + text;
    const std::uint64_t hours = totalMinutes / 60;
    if (hours > 0) text = std::to_string(hours) + "h" + text;
  }
  return sign + text;
}

}  // namespace qivo::utils

/*
 * Checks, converts, formats and parses calendar dates and times. The parsers are built from small
 * readers that share a `position` cursor and advance it as they match; the outer functions accept
 * a text only if the cursor ends exactly at its end. ParseDateText and ParseTimestampText first
 * strip the ODBC or FoxPro wrapping and then hand the body to the same bare ISO parsers. Field
 * values reach the table through the digit and Julian day functions.
 */
#include "dbf/table/date_time.hpp"

#include <cstdio>

namespace qivo::dbf {
namespace {

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must already be 1 to 12, as it indexes the table; IsValidDate tests the month before it
// calls this.
int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// Reads exactly `count` digits at `position`.
bool digits(std::string_view text, std::size_t& position, int count, int& value) {
  if (position + count > text.size()) return false;
  value = 0;
  for (int i = 0; i < count; ++i) {
    const char c = text[position + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  // The cursor moves only after a full match, though `value` may already have been changed by a
  // failed one.
  position += count;
  return true;
}

bool expect(std::string_view text, std::size_t& position, char c) {
  if (position >= text.size() || text[position] != c) return false;
  ++position;
  return true;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "{d 'x'}" gives x for the keyword d; also accepts extra blanks inside the braces.
std::optional<std::string_view> escapeBody(std::string_view text, std::string_view keyword) {
  text = trimmed(text);
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return std::nullopt;
  text = trimmed(text.substr(1, text.size() - 2));
  // Something must follow the keyword, which also keeps the index below inside the text.
  if (text.size() <= keyword.size()) return std::nullopt;
  for (std::size_t i = 0; i < keyword.size(); ++i) {
    // Setting bit 0x20 turns an upper-case letter into lower case, so `keyword` has to be passed
    // in lower case.
    if ((text[i] | 0x20) != keyword[i]) return std::nullopt;
  }
  text = trimmed(text.substr(keyword.size()));
  if (text.size() < 2 || text.front() != '\'' || text.back() != '\'') return std::nullopt;
  return text.substr(1, text.size() - 2);
}

bool isoDate(std::string_view text, std::size_t& position, Date& date) {
  return digits(text, position, 4, date.year) && expect(text, position, '-') &&
         digits(text, position, 2, date.month) && expect(text, position, '-') &&
         digits(text, position, 2, date.day) && IsValidDate(date);
}

// "hh:mm[:ss[.f…]]" after the date, when present.
bool isoTime(std::string_view text, std::size_t& position, Timestamp& stamp, bool secondsNeeded) {
  if (!digits(text, position, 2, stamp.hour) || !expect(text, position, ':') ||
      !digits(text, position, 2, stamp.minute)) {
    return false;
  }
  if (position < text.size() && text[position] == ':') {
    ++position;
    if (!digits(text, position, 2, stamp.second)) return false;
    if (position < text.size() && text[position] == '.') {
      ++position;
      // Weight of the next fraction digit in milliseconds: 100, 10, 1, then 0, so further digits
      // are read but dropped. ".5" gives 500 and ".1239" gives 123. The sum relies on
      // `millisecond` starting at 0.
      int scale = 100;
      bool any = false;
      while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
        stamp.millisecond += (text[position] - '0') * scale;
        scale /= 10;
        any = true;
        ++position;
      }
      if (!any) return false;
    }
  } else if (secondsNeeded) {
    return false;
  }
  return IsValidTimestamp(stamp);
}

// {}, {//}, {  /  /    }, {^}: FoxPro's ways of writing the empty date.
bool isEmptyDateLiteral(std::string_view text) {
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return false;
  std::string_view body = text.substr(1, text.size() - 2);
  if (!body.empty() && body.front() == '^') body.remove_prefix(1);
  return body.find_first_not_of(" /-.") == std::string_view::npos;
}

std::optional<Date> bareDate(std::string_view text) {
  Date date;
  std::size_t position = 0;
  if (!isoDate(text, position, date) || position != text.size()) return std::nullopt;
  return date;
}

std::optional<Timestamp> bareTimestamp(std::string_view text, bool secondsNeeded) {
  Timestamp stamp;
  std::size_t position = 0;
  if (!isoDate(text, position, stamp.date)) return std::nullopt;
  // A date alone is midnight, even where a written time would need its seconds.
  if (position == text.size()) return stamp;
  if (text[position] != ' ' && text[position] != 'T') return std::nullopt;
  ++position;
  if (!isoTime(text, position, stamp, secondsNeeded) || position != text.size()) {
    return std::nullopt;
  }
  return stamp;
}

}  // namespace

bool IsValidDate(const Date& date) {
  return date.year >= 1 && date.year <= 9999 && date.month >= 1 && date.month <= 12 &&
         date.day >= 1 && date.day <= daysInMonth(date.year, date.month);
}

bool IsValidTimestamp(const Timestamp& stamp) {
  return IsValidDate(stamp.date) && stamp.hour >= 0 && stamp.hour < 24 && stamp.minute >= 0 &&
         stamp.minute < 60 && stamp.second >= 0 && stamp.second < 60 && stamp.millisecond >= 0 &&
         stamp.millisecond < 1000;
}

// Counts years from March, so that the leap day falls at the end: January and February become
// months 10 and 11 of the year before. (153 * m + 2) / 5 is the number of days before month m. For
// 2024-05-17, y is 6824 and m is 2, which gives 61 days before May and 2460448 in total.
std::int64_t JulianDay(const Date& date) {
  const std::int64_t a = (14 - date.month) / 12;
  const std::int64_t y = date.year + 4800 - a;
  const std::int64_t m = date.month + 12 * a - 3;
  return date.day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

// Undoes JulianDay by peeling off 400-year cycles of 146097 days, then 4-year cycles of 1461 days,
// then months counted from March. Day 2460448 gives b = 68, d = 24, e = 77 and m = 2, which is
// 2024-05-17. m / 10 is 1 only for January and February, moving them into the next calendar year.
Date DateOfJulianDay(std::int64_t day) {
  const std::int64_t a = day + 32044;
  const std::int64_t b = (4 * a + 3) / 146097;
  const std::int64_t c = a - 146097 * b / 4;
  const std::int64_t d = (4 * c + 3) / 1461;
  const std::int64_t e = c - 1461 * d / 4;
  const std::int64_t m = (5 * e + 2) / 153;
  Date date;
  date.day = static_cast<int>(e - (153 * m + 2) / 5 + 1);
  date.month = static_cast<int>(m + 3 - 12 * (m / 10));
  date.year = static_cast<int>(100 * b + d - 4800 + m / 10);
  return date;
}

std::string DateDigits(const Date& date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02d%02d", date.year, date.month, date.day);
  return text;
}

// Needs exactly eight digits that form a real date; a blank field gives nothing, which FieldCodec
// reads as the empty date.
std::optional<Date> ParseDateDigits(std::string_view text) {
  Date date;
  std::size_t position = 0;
  if (text.size() != 8 || !digits(text, position, 4, date.year) ||
      !digits(text, position, 2, date.month) || !digits(text, position, 2, date.day) ||
      !IsValidDate(date)) {
    return std::nullopt;
  }
  return date;
}

std::string FormatDate(const Date& date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
  return text;
}

std::string FormatTimestamp(const Timestamp& stamp) {
  char text[40];
  if (stamp.millisecond != 0) {
    std::snprintf(text, sizeof text, "%s %02d:%02d:%02d.%03d", FormatDate(stamp.date).c_str(),
                  stamp.hour, stamp.minute, stamp.second, stamp.millisecond);
  } else {
    std::snprintf(text, sizeof text, "%s %02d:%02d:%02d", FormatDate(stamp.date).c_str(),
                  stamp.hour, stamp.minute, stamp.second);
  }
  return text;
}

std::optional<Date> ParseDateText(std::string_view text) {
  if (auto body = escapeBody(text, "d")) return bareDate(*body);
  text = trimmed(text);
  // Comes before the strict literal, because "{^}" and "{^  }" would fail there as malformed
  // dates.
  if (isEmptyDateLiteral(text)) return kEmptyDate;
  if (text.size() > 3 && text.front() == '{' && text[1] == '^' && text.back() == '}') {
    return bareDate(trimmed(text.substr(2, text.size() - 3)));
  }
  return bareDate(text);
}

// Only the strict {^...} literal may leave out the seconds. Empty date literals give nothing here;
// TimestampOf picks them up through ParseDateText.
std::optional<Timestamp> ParseTimestampText(std::string_view text) {
  if (auto body = escapeBody(text, "ts")) return bareTimestamp(*body, true);
  text = trimmed(text);
  if (text.size() > 3 && text.front() == '{' && text[1] == '^' && text.back() == '}') {
    return bareTimestamp(trimmed(text.substr(2, text.size() - 3)), false);
  }
  return bareTimestamp(text, true);
}

}  // namespace qivo::dbf

#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qivo::dbf {

struct Date {
  int year = 0;
  int month = 0;
  int day = 0;
  friend auto operator<=>(const Date&, const Date&) = default;
};

struct Timestamp {
  Date date;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

// What an empty D or T field reads as: the Visual FoxPro ODBC driver gives 30 December 1899, the
// day zero of OLE dates, because ODBC has no empty date. Written back, it is stored as FoxPro
// stores an empty date (blanks in a D field, day 0 in a T field), so that a value read and written
// again stays empty and its tag key stays the empty key.
inline constexpr Date kEmptyDate{1899, 12, 30};

bool IsValidDate(const Date& date);
bool IsValidTimestamp(const Timestamp& stamp);

// Julian day number of a Gregorian date (2024-05-17 is 2460448), and back.
std::int64_t JulianDay(const Date& date);
Date DateOfJulianDay(std::int64_t day);

// "YYYYMMDD", as D fields hold dates.
std::string DateDigits(const Date& date);
std::optional<Date> ParseDateDigits(std::string_view digits);

// "yyyy-mm-dd" and "yyyy-mm-dd hh:mm:ss[.fff]".
std::string FormatDate(const Date& date);
std::string FormatTimestamp(const Timestamp& stamp);

// A date or date-time written as text: the ODBC escapes {d 'yyyy-mm-dd'} and
// {ts 'yyyy-mm-dd hh:mm:ss[.fff]'}, FoxPro's strict literals {^yyyy-mm-dd[ hh:mm[:ss]]}, or the
// bare ISO forms; FoxPro's empty date literals {}, {//} and {  /  /    } give kEmptyDate. Anything
// else gives nothing.
std::optional<Date> ParseDateText(std::string_view text);
std::optional<Timestamp> ParseTimestampText(std::string_view text);

}  // namespace qivo::dbf

/*
 * Builds the month suffixes of the monthly cfdi tables and copies the column map of "cfdi" under
 * each resulting name. The overload without arguments reads the local date from the system clock
 * and hands it to the one that takes a date, so the month arithmetic depends on its argument
 * alone. generateCFDISchemas uses the clock, so the names it adds depend on the day it runs.
 */
#include "dbschema/cfditable.hpp"

#include <fmt/format.h>

#include <chrono>

#include "platform/local_time.hpp"
#include "utils/log.hpp"

namespace qivo::dbschema {
namespace {

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

// Months counted from year 0 so that comparisons and steps are plain integer arithmetic.
int MonthIndex(int year, int month) { return year * 12 + (month - 1); }

// Keeps two digits of the year: index 24229 is 2019 * 12 + 1 and gives "1902".
std::string Suffix(int monthIndex) {
  return fmt::format("{:02}{:02}", (monthIndex / 12) % 100, monthIndex % 12 + 1);
}

}  // namespace

std::vector<std::string> GenerateDates() {
  const platform::LocalTime now = platform::ToLocal(std::chrono::system_clock::now());
  return GenerateDates(CalendarDate{now.year, now.month, now.day});
}

std::vector<std::string> GenerateDates(CalendarDate today) {
  // One calendar month ahead, keeping the day: a day the next month lacks rolls over into the
  // month after it (31 January gives March).
  int target = MonthIndex(today.year, today.month) + 1;
  // One extra step is enough, as a day exceeds the next month by three at most.
  if (today.day > DaysInMonth(target / 12, target % 12 + 1)) ++target;

  const int first = MonthIndex(kFirstCfdiYear, 1);
  const int last = MonthIndex(kLastCfdiYear, 12);
  // A date out of range is reported but does not stop the caller: before the range the list is
  // just "1701", past it the list runs to "9912". December 2099 already lands here, since its next
  // month is January 2100.
  if (target < first || target > last) {
    const int bound = target < first ? first : last;
    utils::CtlError(
        utils::Error(fmt::format(
            "La fecha del sistema {:04}-{:02}-{:02} esta fuera del rango de las tablas cfdi "
            "mensuales ({} a {}); la lista de meses termina en {}",
            today.year, today.month, today.day, Suffix(first), Suffix(last), Suffix(bound))),
        "qivo::dbschema.GenerateDates");
    target = bound;
  }
  std::vector<std::string> dates;
  if (target >= first) dates.reserve(static_cast<size_t>(target - first) + 1);
  for (int month = first; month <= target; ++month) dates.push_back(Suffix(month));
  return dates;
}

utils::Status generateCFDISchemas(MapTables& mapTables) {
  const auto cfdi = mapTables.find("cfdi");
  if (cfdi == mapTables.end()) {
    return utils::Error("La tabla de cfdi no se encuentra en el esquema");
  }
  const ColumnMap columns = cfdi->second;
  for (const std::string& suffix : GenerateDates()) mapTables["cfdi" + suffix] = columns;
  return {};
}

}  // namespace qivo::dbschema

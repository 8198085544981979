/*
 * Checks GenerateDates, which turns a date into the list of year and month codes that name the
 * monthly cfdi tables, from 1701 up to one calendar month after that date. The first test walks
 * the end of the list through ordinary and month-end dates. The second passes dates whose end
 * falls outside 1701 to 9912, then reads the log files to see what was reported. Every date is
 * passed in, so neither test depends on the clock.
 */
#include "dbschema/cfditable.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace qivo::dbschema {
namespace {

struct MonthCase {
  CalendarDate today;
  size_t count;
  std::string last;
};

TEST(GenerateDates, RunsFrom1701ToTheMonthAfterToday) {
  // Each count runs from January 2017 inclusive: 2019-08-26 ends at September 2019, so 2 * 12 + 9
  // = 33, and 2099-11-30 ends at December 2099, so 82 * 12 + 12 = 996.
  const std::vector<MonthCase> cases = {
      {{2019, 8, 26}, 33, "1909"},  // the usual case
      {{2019, 1, 28}, 26, "1902"},  // 28 February exists
      {{2019, 1, 31}, 27, "1903"},  // 31 February rolls over into March
      {{2019, 1, 29}, 27, "1903"},  // so does 29 February of a common year
      {{2020, 1, 29}, 38, "2002"},  // but not of a leap year
      {{2020, 1, 30}, 39, "2003"},   {{2019, 3, 31}, 29, "1905"},  // 31 April: May
      {{2019, 12, 15}, 37, "2001"},                                // end of year
      {{2019, 12, 31}, 37, "2001"},                                // 31 January exists
      {{2016, 12, 1}, 1, "1701"},                                  // the first month
      {{2099, 11, 30}, 996, "9912"},                               // the last month
  };
  for (const auto& [today, count, last] : cases) {
    const std::vector<std::string> dates = GenerateDates(today);
    // front and back are undefined on an empty vector, so a wrong size has to stop the test here.
    ASSERT_EQ(dates.size(), count) << today.year << "-" << today.month << "-" << today.day;
    EXPECT_EQ(dates.front(), "1701");
    EXPECT_EQ(dates.back(), last);
  }
  const std::vector<std::string> dates = GenerateDates({2018, 2, 10});
  EXPECT_EQ(dates, (std::vector<std::string>{"1701", "1702", "1703", "1704", "1705", "1706", "1707",
                                             "1708", "1709", "1710", "1711", "1712", "1801", "1802",
                                             "1803"}));
}

TEST(GenerateDates, AClockOutsideTheRangeEndsTheListAtTheBoundAndLogsIt) {
  testing::TempFolder folder;
  testing::WorkingFolder cwd(folder.path());
  std::filesystem::create_directory("logs");
  struct Bound {
    CalendarDate today;
    size_t count;
    std::string last;
  };
  // One month on, 2016-11-30 lands in December 2016, before 1701, and 2099-12-01 in January 2100,
  // after 9912. Each is held at the nearer bound, so the list is never empty.
  for (const auto& [today, count, last] : std::vector<Bound>{{{2016, 11, 30}, 1, "1701"},
                                                             {{1970, 1, 1}, 1, "1701"},
                                                             {{2099, 12, 1}, 996, "9912"},
                                                             {{2100, 1, 1}, 996, "9912"},
                                                             {{2300, 6, 1}, 996, "9912"}}) {
    const std::vector<std::string> dates = GenerateDates(today);
    ASSERT_EQ(dates.size(), count) << today.year;
    EXPECT_EQ(dates.back(), last);
  }
  std::string logs;
  for (const auto& entry : std::filesystem::directory_iterator("logs")) {
    logs += testing::ReadFile(entry.path());
  }
  EXPECT_NE(logs.find("ERROR: La fecha del sistema 2016-11-30 esta fuera del rango de las tablas "
                      "cfdi mensuales (1701 a 9912); la lista de meses termina en 1701"),
            std::string::npos)
      << logs;
  // Month and day are padded to two digits in the message.
  EXPECT_NE(logs.find("La fecha del sistema 2100-01-01"), std::string::npos);
}

}  // namespace
}  // namespace qivo::dbschema

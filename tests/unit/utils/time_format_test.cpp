/*
 * Pins the exact text the time formatters produce and what the RFC 3339 parser takes back. Each
 * test walks fixed moments or durations with known answers and compares whole strings, so a change
 * in padding, unit or offset shows up. The zone tests keep one TimeZone object and move it with
 * Use, because the same moment must print differently as the local zone changes.
 */
#include "utils/time_format.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>

#include "support/time_zone.hpp"

namespace qivo::utils {
namespace {

using namespace std::chrono_literals;

TEST(FormatDuration, PrintsLikePeopleReadDurations) {
  struct Case {
    std::chrono::nanoseconds duration;
    const char* text;
  };
  // Either side of each change of unit: 999999999ns stays in ms while 1s moves on, and 60s keeps
  // its zero seconds as 1m0s. The last case is the lowest 64-bit count, which has no positive
  // counterpart, so code that negates it first would overflow.
  const Case cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {800ns, "800ns"},
      {1100ns, "1.1\u00b5s"},
      {350us, "350\u00b5s"},
      {1500us, "1.5ms"},
      {2ms, "2ms"},
      {999999999ns, "999.999999ms"},
      {1s, "1s"},
      {1500ms, "1.5s"},
      {2500ms, "2.5s"},
      {90s, "1m30s"},
      {60s, "1m0s"},
      {3600s, "1h0m0s"},
      {3600s + 5250ms, "1h0m5.25s"},
      {1s + 1ns, "1.000000001s"},
      {-2ms, "-2ms"},
      {-(90s), "-1m30s"},
      {std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::min()),
       "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.duration), c.text) << c.duration.count();
}

SystemTime Utc(int64_t unixSeconds) { return SystemTime(std::chrono::seconds(unixSeconds)); }

TEST(LocalZone, StampsAndDatesUseTheLocalZone) {
  qivo::testing::TimeZone zone("CST6CDT");
  // 2019-08-26 22:05:09 UTC is 17:05:09 CDT (-05:00).
  const SystemTime when = Utc(1566857109);
  EXPECT_EQ(Rfc822Stamp(when), "26 Aug 19 17:05 CDT");
  EXPECT_EQ(Rfc3339(when), "2019-08-26T17:05:09-05:00");
  EXPECT_EQ(LocalDate(when), "2019-08-26");

  zone.Use("UTC0");
  EXPECT_EQ(Rfc3339(when), "2019-08-26T22:05:09Z");
  EXPECT_EQ(Rfc822Stamp(Utc(946684800)), "01 Jan 00 00:00 UTC");

  // POSIX zone strings count westward, so -5:30 lies east of UTC: 22:05:09 plus 5:30 is 03:35:09
  // on the next day, which moves LocalDate too.
  zone.Use("IST-5:30");
  EXPECT_EQ(Rfc3339(when), "2019-08-27T03:35:09+05:30");
  EXPECT_EQ(LocalDate(when), "2019-08-27");
}

TEST(LocalZone, UtcMomentsPrintInUtcWithFourDigitYearsWhateverTheLocalZone) {
  using namespace std::chrono;
  struct Case {
    UtcSeconds when;
    const char* text;
  };
  // Years 1 and 999 check the zero padding to four digits, and lie beyond what a 64-bit nanosecond
  // count from 1970 can hold.
  const Case cases[] = {
      {UtcSeconds(1566857109s), "2019-08-26T22:05:09Z"},
      {kZeroTime, "0001-01-01T00:00:00Z"},
      {sys_days{year{999} / December / 31} + 23h + 59min + 59s, "0999-12-31T23:59:59Z"},
      {sys_days{year{9999} / December / 31} + 23h + 59min + 59s, "9999-12-31T23:59:59Z"},
  };
  qivo::testing::TimeZone zone("UTC0");
  for (const char* name : {"America/Mexico_City", "Asia/Kolkata", "UTC0"}) {
    zone.Use(name);
    for (const auto& c : cases) EXPECT_EQ(Rfc3339Utc(c.when), c.text) << name;
  }
}

TEST(ParseRfc3339, ReadsWhatRfc3339WritesInAnyZoneAndRefusesTheRest) {
  const SystemTime when = Utc(1566857109);
  const UtcSeconds expected{std::chrono::seconds(1566857109)};
  qivo::testing::TimeZone zone("UTC0");
  for (const char* name : {"CST6CDT", "IST-5:30", "UTC0"}) {
    zone.Use(name);
    EXPECT_EQ(ParseRfc3339(Rfc3339(when)), expected) << name;
  }
  // In turn: empty, no offset, a space for the T, an impossible day, an offset without its colon,
  // trailing text, a letter in the year, hour 24.
  for (const char* bad : {"", "2019-08-26T22:05:09", "2019-08-26 22:05:09Z", "2019-02-30T00:00:00Z",
                          "2019-08-26T22:05:09+0500", "2019-08-26T22:05:09Zx",
                          "20x9-08-26T22:05:09Z", "2019-08-26T24:05:09Z"}) {
    EXPECT_EQ(ParseRfc3339(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace qivo::utils

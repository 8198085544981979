/*
 * Checks the conversions of database values to C++ types, the breaking down of times in the local
 * zone, driver lookup and the kinds of SQL errors. The conversions run from a table: each row
 * holds one value and the text expected from four readings of it, with results and failures turned
 * into text by the same helper. The time tests depend on the process time zone, which their
 * fixture sets before the first of them runs.
 */
#include "sql/value.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

#include "sql/pool.hpp"
#include "support/environment.hpp"

namespace qivo::sql {
namespace {

using utils::Result;

// One reading of a value: the expected text of the result, "error: ..." for a failure.
struct ReadCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters and digits.
  std::string name;
  Value value;
  std::string asInt64;
  std::string asDouble;
  std::string asBool;
  // A successful string reading is expected with its quotes, because Describe quotes strings. That
  // tells the string "1" from the integer 1.
  std::string asString;
};

// GoogleTest prints a parameter through this operator, so a failing case is listed by its name.
std::ostream& operator<<(std::ostream& out, const ReadCase& c) { return out << c.name; }

// Gives a success and a failure the same form, so one string comparison covers both. The value is
// dereferenced only after the error branch has returned.
template <class T>
std::string show(const Result<T>& r) {
  if (!r) return "error: " + r.error().message();
  return Describe(Value(*r));
}

class ReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTest, ConvertsOrSaysWhyNot) {
  const ReadCase& c = GetParam();
  EXPECT_EQ(show(AsInt64(c.value)), c.asInt64);
  EXPECT_EQ(show(AsDouble(c.value)), c.asDouble);
  EXPECT_EQ(show(AsBool(c.value)), c.asBool);
  EXPECT_EQ(show(AsString(c.value)), c.asString);
}

// The large integer is -(2^53 + 1), which a double cannot hold, so that reading rounds to
// -9007199254740992 without an error. The double 9223372036854775808.0 is 2^63, one past the
// largest int64, and is refused. Integers convert to bool only when they are 0 or 1, and a double
// never does, in either of its readings as whole or fractional. Leading blanks make text invalid
// for numbers, yet the string reading returns them untouched. In the datetime, 500000000
// nanoseconds print as .5 and the offset as -05:00.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadTest,
    ::testing::Values(
        ReadCase{"Null", Null{}, "error: converting NULL to int64 is unsupported",
                 "error: converting NULL to double is unsupported",
                 "error: converting NULL to bool is unsupported",
                 "error: converting NULL to string is unsupported"},
        ReadCase{"Integer", std::int64_t{1}, "1", "1", "true", "\"1\""},
        ReadCase{"LargeInteger", std::int64_t{-9007199254740993LL}, "-9007199254740993",
                 "-9007199254740992",
                 "error: converting int64 -9007199254740993 to bool: not 0 or 1",
                 "\"-9007199254740993\""},
        ReadCase{"WholeDouble", 12.0, "12", "12", "error: converting double to bool is unsupported",
                 "\"12\""},
        ReadCase{"FractionalDouble", 12.5,
                 "error: converting double 12.5 to int64: value out of range or not whole", "12.5",
                 "error: converting double to bool is unsupported", "\"12.5\""},
        ReadCase{"DoubleBeyondInt64", 9223372036854775808.0,
                 "error: converting double 9.223372036854776e+18 to int64: value out of range or "
                 "not whole",
                 "9.223372036854776e+18", "error: converting double to bool is unsupported",
                 "\"9.223372036854776e+18\""},
        ReadCase{"Bool", false, "error: converting bool to int64 is unsupported",
                 "error: converting bool to double is unsupported", "false", "\"false\""},
        ReadCase{"NumericBytes", Bytes{"  12.50"},
                 "error: converting \"  12.50\" to int64: invalid syntax",
                 "error: converting \"  12.50\" to double: invalid syntax",
                 "error: converting \"  12.50\" to bool: invalid syntax", "\"  12.50\""},
        ReadCase{"IntegerText", std::string("-7"), "-7", "-7",
                 "error: converting \"-7\" to bool: invalid syntax", "\"-7\""},
        ReadCase{"BoolText", std::string("T"), "error: converting \"T\" to int64: invalid syntax",
                 "error: converting \"T\" to double: invalid syntax", "true", "\"T\""},
        ReadCase{"EmptyText", std::string(), "error: converting \"\" to int64: invalid syntax",
                 "error: converting \"\" to double: invalid syntax",
                 "error: converting \"\" to bool: invalid syntax", "\"\""},
        ReadCase{"DateTime", DateTime{2019, 8, 26, 10, 11, 12, 500000000, -5 * 3600},
                 "error: converting datetime to int64 is unsupported",
                 "error: converting datetime to double is unsupported",
                 "error: converting datetime to bool is unsupported",
                 "\"2019-08-26T10:11:12.5-05:00\""}),
    [](const ::testing::TestParamInfo<ReadCase>& c) { return c.param.name; });

class DateTimeTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of this fixture. The C library must be told to read TZ again
  // after the variable changes, or the old zone could stay in use.
  static void SetUpTestSuite() {
    qivo::testing::SetEnv("TZ", "America/Mexico_City");
    ::tzset();
  }
};

// The offset belongs to the date given, not to today. Mexico City had summer time in August 2019
// (-5 h) but no longer in August 2023 (-6 h), and year 1 falls back to local mean time, 6:36:36
// behind UTC.
TEST_F(DateTimeTest, TakesTheLocalOffsetOfItsOwnTime) {
  EXPECT_EQ(DateTime::InLocalZone(2019, 8, 26, 0, 0, 0).utcOffsetSeconds, -5 * 3600);
  EXPECT_EQ(DateTime::InLocalZone(2023, 8, 26, 0, 0, 0).utcOffsetSeconds, -6 * 3600);
  EXPECT_EQ(DateTime::InLocalZone(1, 1, 1, 0, 0, 0).utcOffsetSeconds, -(6 * 3600 + 36 * 60 + 36));
}

TEST_F(DateTimeTest, BreaksAnInstantDownInTheLocalZone) {
  using namespace std::chrono;
  // 2019-08-26T15:11:12.25Z, and half a second before 1970 (the remainder goes forwards).
  const platform::SystemTime when{seconds(1566832272) + milliseconds(250)};
  EXPECT_EQ(DateTime::FromSystemTime(when),
            (DateTime{2019, 8, 26, 10, 11, 12, 250000000, -5 * 3600}));
  // Minus 500 ms must split into second -1 plus 500000000 ns, that is 23:59:59.5 UTC, or
  // 17:59:59.5 at -6 h. Rounding towards zero would leave a negative fraction.
  EXPECT_EQ(DateTime::FromSystemTime(platform::SystemTime{milliseconds(-500)}),
            (DateTime{1969, 12, 31, 17, 59, 59, 500000000, -6 * 3600}));
}

TEST(Registry, UnknownDriversAreNamed) {
  EXPECT_EQ(FindDriver("none"), nullptr);
  // Lookup reports an unknown name with a null pointer, while opening a pool turns it into an
  // error that quotes the name.
  EXPECT_EQ(Pool::Open("none", "x").error().message(), "sql: unknown driver \"none\"");
  EXPECT_EQ(RegisterDriver("none", nullptr).error().message(), "sql: driver none is null");
  EXPECT_TRUE(IsBadConn(ErrBadConn()));
  EXPECT_FALSE(IsBadConn(ErrNoRows()));
}

// Callers decide on the kind: a prefix keeps it, and a text that only reads the same is not it.
TEST(ErrorKinds, SurviveWrappingAndAreNotTakenFromTheText) {
  EXPECT_TRUE(IsNoRows(ErrNoRows().Wrap("Falla al leer: ")));
  EXPECT_TRUE(IsBadConn(ErrBadConn().Wrap("Falla al escribir: ")));
  // A new error built from the same message has the same text but not the kind, so the check must
  // say no.
  EXPECT_FALSE(IsNoRows(utils::Error(ErrNoRows().message())));
  EXPECT_FALSE(IsBadConn(utils::Error(ErrBadConn().message())));
  // Wrap adds no separator of its own, so the prefix has to bring its colon and blank.
  EXPECT_EQ(ErrNoRows().Wrap("x: ").message(), "x: sql: no rows in result set");
}

}  // namespace
}  // namespace qivo::sql

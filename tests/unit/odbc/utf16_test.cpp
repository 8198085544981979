/*
 * Checks the conversions between UTF-16 and UTF-8 in both directions with tables of cases,
 * including malformed input. Neither direction fails on bad text: U+FFFD, ef bf bd in UTF-8, takes
 * the place of what cannot be converted.
 */
#include "sql/odbc/utf16.hpp"

#include <gtest/gtest.h>

namespace qivo::odbc {
namespace {

// Serves both directions: units is the input of one suite and the expected result of the other.
// Cases with bad input hold in one direction only, as U+FFFD does not turn back into what it
// replaced.
struct Utf16Case {
  std::string name;
  WideText units;
  std::string utf8;
};

std::ostream& operator<<(std::ostream& out, const Utf16Case& c) { return out << c.name; }

class Utf16ToUtf8Test : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16ToUtf8Test, Converts) { EXPECT_EQ(utf16toutf8(GetParam().units), GetParam().utf8); }

// A pair is 0x10000 + (high - 0xD800) * 0x400 + (low - 0xDC00), so D83D DE00 gives 0x1F600. In
// HighHighLow the first high unit is replaced alone and the second still pairs with the low one. A
// zero ends the text, so in PairCutByZero the high unit is left alone and DE00 is not read.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16ToUtf8Test,
    ::testing::Values(Utf16Case{"Empty", {}, ""}, Utf16Case{"Ascii", {'a', 'B', '1'}, "aB1"},
                      Utf16Case{"TwoBytes", {0x00F1}, "\xc3\xb1"},
                      Utf16Case{"ThreeBytes", {0x20AC}, "\xe2\x82\xac"},
                      Utf16Case{"LastOfTheBasicPlane", {0xFFFF}, "\xef\xbf\xbf"},
                      Utf16Case{"SurrogatePair", {0xD83D, 0xDE00}, "\xf0\x9f\x98\x80"},
                      Utf16Case{"LastCodePoint", {0xDBFF, 0xDFFF}, "\xf4\x8f\xbf\xbf"},
                      Utf16Case{"LoneHighBeforeText",
                                {0xD800, 'a'},
                                "\xef\xbf\xbd"
                                "a"},
                      Utf16Case{"LoneHighAtTheEnd", {'a', 0xDBFF}, "a\xef\xbf\xbd"},
                      Utf16Case{"LoneLow",
                                {0xDC00, 'a'},
                                "\xef\xbf\xbd"
                                "a"},
                      Utf16Case{"LowBeforeHigh", {0xDC00, 0xD800}, "\xef\xbf\xbd\xef\xbf\xbd"},
                      Utf16Case{
                          "HighHighLow", {0xD800, 0xD83D, 0xDE00}, "\xef\xbf\xbd\xf0\x9f\x98\x80"},
                      Utf16Case{"EndsAtTheFirstZero", {'a', 0, 'b'}, "a"},
                      Utf16Case{"PairCutByZero", {0xD83D, 0, 0xDE00}, "\xef\xbf\xbd"}),
    [](const ::testing::TestParamInfo<Utf16Case>& c) { return c.param.name; });

class Utf8ToUtf16Test : public ::testing::TestWithParam<Utf16Case> {};

// Overlong, EncodedSurrogate and BeyondUnicode have well-formed lead and continuation bits but
// would decode to U+0000, U+D800 and U+110000, forms that UTF-8 forbids; they yield 2, 3 and 4
// replacement units, one for each byte.
TEST_P(Utf8ToUtf16Test, Converts) { EXPECT_EQ(utf8toutf16(GetParam().utf8), GetParam().units); }

// Text from outside is not always valid UTF-8; each bad byte becomes U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToUtf16Test,
    ::testing::Values(Utf16Case{"Empty", {}, ""}, Utf16Case{"Ascii", {'a', 'B'}, "aB"},
                      Utf16Case{"TwoBytes",
                                {0x00F1, 'a'},
                                "\xc3\xb1"
                                "a"},
                      Utf16Case{"Astral", {0xD83D, 0xDE00}, "\xf0\x9f\x98\x80"},
                      Utf16Case{"LastCodePoint", {0xDBFF, 0xDFFF}, "\xf4\x8f\xbf\xbf"},
                      Utf16Case{"StrayContinuation",
                                {0xFFFD, 'a'},
                                "\x80"
                                "a"},
                      Utf16Case{"CutSequence", {'a', 0xFFFD, 0xFFFD}, "a\xe2\x82"},
                      Utf16Case{"Overlong", {0xFFFD, 0xFFFD}, "\xc0\x80"},
                      Utf16Case{"EncodedSurrogate", {0xFFFD, 0xFFFD, 0xFFFD}, "\xed\xa0\x80"},
                      Utf16Case{
                          "BeyondUnicode", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}, "\xf4\x90\x80\x80"},
                      Utf16Case{"Cp1252Byte",
                                {'a', 0xFFFD, 'b'},
                                "a\xf1"
                                "b"}),
    [](const ::testing::TestParamInfo<Utf16Case>& c) { return c.param.name; });

// The terminator counts as a unit of the result, so even empty text gives one unit, where
// utf8toutf16 gives none.
TEST(Utf8ToUtf16z, EndsWithAZeroUnit) {
  EXPECT_EQ(utf8toutf16z("ab"), (WideText{'a', 'b', 0}));
  EXPECT_EQ(utf8toutf16z(""), (WideText{0}));
}

}  // namespace
}  // namespace qivo::odbc

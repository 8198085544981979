/*
 * Checks how raw ODBC column buffers become values and how variable-width columns are sized,
 * without a driver or a database. One table of cases feeds bytes with a C type code to
 * BaseColumn::Value; a second asks NewVariableWidthColumn for a column and inspects its kind and
 * buffer. A separate test covers an unknown type and buffers that are too short.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/odbc_headers.hpp"
#include "sql/odbc/buffer_bytes.hpp"
#include "sql/odbc/column.hpp"

namespace qivo::odbc {
namespace {

// Copies by the string's length, so zero bytes inside it are kept, provided the caller built the
// string with an explicit length.
std::vector<unsigned char> textBytes(const std::string& text) {
  return std::vector<unsigned char>(text.begin(), text.end());
}

// One buffer and the value it must give. The name becomes part of the test's name, so it has to be
// unique and free of spaces and punctuation.
struct ConversionCase {
  std::string name;
  SQLSMALLINT ctype;
  std::vector<unsigned char> bytes;
  sql::Value expected;
};

// GoogleTest prints a parameter through this operator, so a failure shows the case's name and not
// a dump of the structure.
std::ostream& operator<<(std::ostream& out, const ConversionCase& c) { return out << c.name; }

// tzset makes the C library take up the changed TZ. The expected offsets need the zone's history
// and not one fixed offset: -5 hours in August 2019, -6 in January 2023.
class ConversionTest : public ::testing::TestWithParam<ConversionCase> {
 protected:
  // Values of date and time columns are in the local zone; one with an offset shows it.
  static void SetUpTestSuite() {
    ::setenv("TZ", "America/Mexico_City", 1);
    ::tzset();
  }
};

TEST_P(ConversionTest, GivesTheValue) {
  const ConversionCase& c = GetParam();
  const BaseColumn column{"c", c.ctype};
  auto value = column.Value(c.bytes);
  ASSERT_TRUE(value) << value.error().message();
  EXPECT_EQ(*value, c.expected);
}

// Data4 is a plain C array and can't be initialised from a std::array, so its eight bytes are
// copied in.
SQLGUID guid(SQLUINTEGER d1, SQLUSMALLINT d2, SQLUSMALLINT d3, std::array<unsigned char, 8> d4) {
  SQLGUID g{d1, d2, d3, {}};
  std::memcpy(g.Data4, d4.data(), 8);
  return g;
}

// Wide text is UTF-16 with the low byte first: F1 00 is U+00F1 and becomes C3 B1 in UTF-8, a
// surrogate pair becomes one four-byte character, and half a pair becomes the replacement
// character EF BF BD. Literals holding zero bytes need an explicit length, or they would end at
// the first zero. They are also split before letters such as 'a', because a hex escape would
// otherwise take the letter as another digit. The GUID cases check that each part is padded with
// zeros to its full width.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConversionTest,
    ::testing::Values(
        ConversionCase{"BitZero", SQL_C_BIT, {0}, false},
        ConversionCase{"BitNonZero", SQL_C_BIT, {2}, true},
        ConversionCase{"Long", SQL_C_LONG, BytesOf(SQLINTEGER{-5}), std::int64_t{-5}},
        ConversionCase{"BigInt", SQL_C_SBIGINT, BytesOf(SQLBIGINT{-9223372036854775807LL - 1}),
                       std::int64_t{-9223372036854775807LL - 1}},
        ConversionCase{"Double", SQL_C_DOUBLE, BytesOf(2.5), 2.5},
        // That day at local midnight; Mexico City was five hours behind UTC in August 2019.
        ConversionCase{"Date", SQL_C_DATE, BytesOf(SQL_DATE_STRUCT{2019, 8, 26}),
                       sql::DateTime{2019, 8, 26, 0, 0, 0, 0, -5 * 3600}},
        // 1 January of year 1, in the zone's local mean time of then (-6:36:36).
        ConversionCase{"Time", SQL_C_TIME, BytesOf(SQL_TIME_STRUCT{10, 11, 12}),
                       sql::DateTime{1, 1, 1, 10, 11, 12, 0, -(6 * 3600 + 36 * 60 + 36)}},
        ConversionCase{"Timestamp", SQL_C_TYPE_TIMESTAMP,
                       BytesOf(SQL_TIMESTAMP_STRUCT{2023, 1, 2, 3, 4, 5, 123456789}),
                       sql::DateTime{2023, 1, 2, 3, 4, 5, 123456789, -6 * 3600}},
        ConversionCase{"Guid", SQL_C_GUID,
                       BytesOf(guid(0x6f9619ff, 0x8b86, 0xd011,
                                    {0xb4, 0x2d, 0x00, 0xc0, 0x4f, 0xc9, 0x64, 0xff})),
                       std::string("6f9619ff-8b86-d011-b42d-00c04fc964ff")},
        ConversionCase{"GuidWithLeadingZeros", SQL_C_GUID,
                       BytesOf(guid(0xa, 0xb, 0xc, {0, 1, 2, 3, 4, 5, 6, 7})),
                       std::string("0000000a-000b-000c-0001-020304050607")},
        ConversionCase{"WideText", SQL_C_WCHAR,
                       textBytes(std::string("\xf1\x00"
                                             "a\x00\x3d\xd8\x00\xde",
                                             8)),
                       sql::Bytes{"\xc3\xb1"
                                  "a\xf0\x9f\x98\x80"}},
        ConversionCase{"WideLoneSurrogate", SQL_C_WCHAR,
                       textBytes(std::string("\x00\xd8"
                                             "b\x00",
                                             4)),
                       sql::Bytes{"\xef\xbf\xbd"
                                  "b"}},
        ConversionCase{"WideOddByteIsDropped", SQL_C_WCHAR,
                       textBytes(std::string("a\x00"
                                             "b",
                                             3)),
                       sql::Bytes{"a"}},
        ConversionCase{"WideEmpty", SQL_C_WCHAR, {}, sql::Bytes{}},
        ConversionCase{"CharKeepsTheCodePage", SQL_C_CHAR,
                       textBytes(std::string("\xf1"
                                             "and")),
                       sql::Bytes{"\xf1"
                                  "and"}},
        ConversionCase{"Binary", SQL_C_BINARY, textBytes(std::string("\x00\xff", 2)),
                       sql::Bytes{std::string("\x00\xff", 2)}}),
    [](const ::testing::TestParamInfo<ConversionCase>& c) { return c.param.name; });

TEST(Conversion, RefusesWhatItCannotRead) {
  const BaseColumn unknown{"c", 99};
  EXPECT_EQ(unknown.Value({}).error().message(), "unsupported column ctype 99");
  // Fewer bytes than the C type takes: an error, never a read past them.
  const std::vector<unsigned char> two = {1, 2};
  // SQL_C_LONG has the code 4 that the message shows, and its value also takes four bytes, twice
  // what is given.
  const BaseColumn integer{"c", SQL_C_LONG};
  const BaseColumn guid{"c", SQL_C_GUID};
  EXPECT_EQ(integer.Value(two).error().message(), "2 bytes are too few for a value of ctype 4");
  EXPECT_FALSE(guid.Value(two).has_value());
}

// What is expected of a column of the given declared size. For rows that aren't bindable, bytes
// and buffer are never compared and are simply 0.
struct WidthCase {
  std::string name;
  SQLSMALLINT ctype;
  SQLULEN size;
  bool bindable;
  SQLLEN bytes;        // Size of a bindable column
  std::size_t buffer;  // its buffer, at least 8 bytes
};

std::ostream& operator<<(std::ostream& out, const WidthCase& c) { return out << c.name; }

class VariableWidthTest : public ::testing::TestWithParam<WidthCase> {};

TEST_P(VariableWidthTest, BindsUpTo1024Characters) {
  const WidthCase& c = GetParam();
  std::unique_ptr<Column> column = NewVariableWidthColumn(BaseColumn{"c", c.ctype}, c.size);
  // Whether a column can be bound is told by its class, so the cast answers the question: a null
  // pointer means it can't.
  auto* bindable = dynamic_cast<BindableColumn*>(column.get());
  ASSERT_EQ(bindable != nullptr, c.bindable);
  // Columns that can't be bound have no Size or Buffer to check.
  if (bindable == nullptr) return;
  EXPECT_TRUE(bindable->IsVariableWidth);
  EXPECT_EQ(bindable->Size, c.bytes);
  EXPECT_EQ(bindable->Buffer.size(), c.buffer);
}

// Text needs room for a terminator: 1024 wide characters take (1024 + 1) * 2 = 2050 bytes, and 20
// plain ones take 21. Binary data has none, so 5 stays 5. Buffers are never smaller than 8 bytes,
// which is why Char3 has Size 4 but a buffer of 8. The limit counts characters, not bytes, and a
// size of 0 means no known limit, so that column isn't bound.
INSTANTIATE_TEST_SUITE_P(Cases, VariableWidthTest,
                         ::testing::Values(WidthCase{"Unbounded", SQL_C_CHAR, 0, false, 0, 0},
                                           WidthCase{"Over1024", SQL_C_WCHAR, 1025, false, 0, 0},
                                           WidthCase{"Wide1024", SQL_C_WCHAR, 1024, true, 2050,
                                                     2050},
                                           WidthCase{"Wide10", SQL_C_WCHAR, 10, true, 22, 22},
                                           WidthCase{"Char3", SQL_C_CHAR, 3, true, 4, 8},
                                           WidthCase{"Char20", SQL_C_CHAR, 20, true, 21, 21},
                                           WidthCase{"Binary5", SQL_C_BINARY, 5, true, 5, 8}),
                         [](const ::testing::TestParamInfo<WidthCase>& c) { return c.param.name; });

}  // namespace
}  // namespace qivo::odbc

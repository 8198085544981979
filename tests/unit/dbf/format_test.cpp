// The pieces of the file format: headers (damaged ones refused), numbers as N fields hold them,
// dates and Julian days, the ODBC date escapes, and a Visual FoxPro table built byte by byte.
#include <gtest/gtest.h>

#include <cstring>

#include "dbf/table/date_time.hpp"
#include "dbf/table/number_text.hpp"
#include "dbf/table/table.hpp"
#include "dbf/table/table_header.hpp"
#include "unit/dbf/dbf_testing.hpp"

namespace qivo::dbf {
namespace {

// Two fields are enough to reach each kind of damage below. QTY is nullable, so EmptyTableBytes
// adds a _NullFlags field after it. That puts the prefix at bytes 0 to 31, the descriptors of
// NAME, QTY and _NullFlags at 32, 64 and 96, and the end mark of the field list at 128. The
// offsets in the damage table rest on this layout, so a field added or removed here moves them.
std::string validHeader() {
  TableSpec spec;
  spec.fields = {{"NAME", 'C', 10, 0, 0, 1, 1}, {"QTY", 'N', 5, 1, kFieldNullable, 1, 1}};
  return EmptyTableBytes(spec).value();
}

TEST(TableHeader, DamagedHeadersAreRefused) {
  struct Damage {
    const char* what;
    // Names the damage in failure messages only.
    std::size_t at;
    std::string bytes;
    ErrorKind kind;
  };
  // Offsets are counted from the start of the file: within a 32-byte descriptor, the type is at
  // 11, the width at 16 and the decimals at 17. Two-byte lengths are little-endian, so "\x10\x00"
  // is a header of 16 bytes, less than the 32-byte prefix. Bytes that include a zero are given
  // with a count, since a plain literal would end at the zero. Writing 0x0D at 96 ends the field
  // list just before _NullFlags, which leaves QTY nullable with no bits to hold its NULL.
  const Damage damages[] = {
      {"unknown version", 0, "\x8B", ErrorKind::kNotSupported},
      {"header length beyond the file", 8, std::string("\xFF\x7F", 2), ErrorKind::kDamaged},
      {"header length inside the prefix", 8, std::string("\x10\x00", 2), ErrorKind::kDamaged},
      {"record length shorter than the fields", 10, std::string("\x05\x00", 2),
       ErrorKind::kDamaged},
      {"no end of the field list", 128, "\x41", ErrorKind::kDamaged},
      {"unknown field type", 32 + 11, "Z", ErrorKind::kNotSupported},
      {"character field of width 0", 32 + 16, std::string("\x00", 1), ErrorKind::kDamaged},
      {"date of width 3", 32 + 11, "D", ErrorKind::kDamaged},
      {"numeric with more decimals than digits", 64 + 17, "\x09", ErrorKind::kDamaged},
      {"nameless field", 32, std::string("\x00", 1), ErrorKind::kDamaged},
      {"nullable field without _NullFlags", 96, "\x0D", ErrorKind::kDamaged},
  };
  const std::string good = validHeader();
  // The undamaged header has to parse first; otherwise the refusals below could come from
  // something other than the damage.
  ASSERT_TRUE(
      ParseTableHeader(std::span(reinterpret_cast<const std::uint8_t*>(good.data()), good.size()),
                       good.size())
          .has_value());
  for (const auto& damage : damages) {
    std::string bad = good;
    // Overwrites as many bytes as it puts in, so the file keeps its size and the later offsets
    // still hold.
    bad.replace(damage.at, damage.bytes.size(), damage.bytes);
    auto parsed = ParseTableHeader(
        std::span(reinterpret_cast<const std::uint8_t*>(bad.data()), bad.size()), bad.size());
    ASSERT_FALSE(parsed.has_value()) << damage.what;
    EXPECT_EQ(parsed.error().kind(), damage.kind)
        << damage.what << ": " << parsed.error().message();
  }
  // Truncated files: the first three cuts end inside the 32-byte prefix, and 100 ends inside the
  // third descriptor, which spans 96 to 127.
  for (std::size_t cut : {0u, 10u, 31u, 100u}) {
    EXPECT_FALSE(
        ParseTableHeader(std::span(reinterpret_cast<const std::uint8_t*>(good.data()), cut), cut)
            .has_value())
        << cut;
  }
}

TEST(NumberText, FieldTextAsFoxProWritesIt) {
  struct Case {
    double value;
    int width;
    int decimals;
    const char* text;  // nullptr: does not fit
  };
  // Halves round away from zero, on the decimal digits rather than the binary value: the double
  // nearest 1.005 lies slightly below it, yet gives 1.01. A value that rounds to zero loses its
  // sign. Rounding comes before the width check, so 99.995 becomes 100.00, six characters, and
  // does not fit in five.
  const Case cases[] = {
      {19.99, 8, 2, "   19.99"},
      {-3.5, 6, 2, " -3.50"},
      {1.005, 6, 2, "  1.01"},
      {2.5, 3, 0, "  3"},
      {-2.5, 3, 0, " -3"},
      {0.0, 5, 2, " 0.00"},
      {-0.001, 5, 2, " 0.00"},
      {123456.0, 5, 0, nullptr},
      {99.995, 5, 2, nullptr},
      {1e20, 20, 0, nullptr},
      {12345678901234.5, 18, 2, "  12345678901234.50"},
  };
  for (const auto& c : cases) {
    auto text = NumericFieldText(c.value, c.width, c.decimals);
    if (c.text == nullptr) {
      EXPECT_FALSE(text.has_value()) << c.value;
    } else {
      ASSERT_TRUE(text.has_value()) << c.value;
      // Compares the last `width` characters of the expected text, so a row may carry extra
      // leading blanks, as the last one does with 19 characters for a width of 18. A text shorter
      // than the width would make the subtraction wrap and substr throw.
      EXPECT_EQ(*text, std::string(c.text).substr(std::strlen(c.text) - c.width)) << c.value;
    }
  }
  EXPECT_EQ(ParseNumericField("   19.99"), 19.99);
  // A blank field reads as zero, while asterisks give no value.
  EXPECT_EQ(ParseNumericField("        "), 0.0);
  EXPECT_FALSE(ParseNumericField("*****").has_value());
  // Currency is a count of ten-thousandths. INT64_MIN is tried because its magnitude does not fit
  // in an int64_t, so it cannot simply be negated.
  EXPECT_EQ(CurrencyText(-123456), "-12.3456");
  EXPECT_EQ(CurrencyText(INT64_MIN), "-922337203685477.5808");
}

// Decimal text as ODBC clients send it, stored digit for digit: no double in between.
TEST(NumberText, DecimalTextDigitForDigit) {
  struct Case {
    const char* written;
    int width;
    int decimals;
    const char* text;  // nullptr: does not fit
  };
  // The first row has 19 significant digits, more than a double can keep. A huge exponent still
  // parses and then fails to fit, while a hugely negative one rounds to zero.
  const Case cases[] = {
      {"123456789012345.6789", 20, 4, "123456789012345.6789"},
      {"-12345678901234.56785", 20, 4, "-12345678901234.5679"},
      {" +7 ", 5, 2, " 7.00"},
      {"-0.004", 5, 2, " 0.00"},
      {"-0.005", 5, 2, "-0.01"},
      {"99.995", 5, 2, nullptr},
      {"1e3", 8, 3, "1000.000"},
      {"12.5E-1", 6, 2, "  1.25"},
      {".5", 4, 1, " 0.5"},
      {"5.", 2, 0, " 5"},
      {"0009", 1, 0, "9"},
      {"1e99999", 20, 0, nullptr},
      {"1e-99999", 4, 2, "0.00"},
  };
  for (const auto& c : cases) {
    auto number = ParseDecimalText(c.written);
    ASSERT_TRUE(number.has_value()) << c.written;
    auto text = NumericFieldText(*number, c.width, c.decimals);
    if (c.text == nullptr) {
      EXPECT_FALSE(text.has_value()) << c.written;
    } else {
      EXPECT_EQ(text, std::optional<std::string>(c.text)) << c.written;
    }
  }
  for (const char* notANumber : {"", " ", "-", "1.2.3", "12,5", "1e", "1e+", "e5", "0x10", "1 2",
                                 "nan", "inf", "1e1234567"}) {
    EXPECT_FALSE(ParseDecimalText(notANumber).has_value()) << notANumber;
  }
  // The limits of a 64-bit count of ten-thousandths. The fourth row rounds its fifth decimal away
  // from zero, which takes it one unit below INT64_MIN. 12345678901234567 is odd and above 2^53,
  // so a double could not hold it.
  const std::pair<const char*, std::optional<std::int64_t>> currencies[] = {
      {"922337203685477.5807", INT64_MAX},
      {"-922337203685477.5808", INT64_MIN},
      {"922337203685477.5808", std::nullopt},
      {"-922337203685477.58085", std::nullopt},
      {"1234567890123.4567", 12345678901234567},
      {"0.00005", 1},
      {"-0.00005", -1},
      {"1e30", std::nullopt},
  };
  for (const auto& [written, units] : currencies) {
    // The result is dereferenced unchecked, so each text in the list must be one that
    // ParseDecimalText accepts.
    EXPECT_EQ(CurrencyUnits(*ParseDecimalText(written)), units) << written;
  }
}

TEST(DateTime, JulianDaysAndEscapes) {
  EXPECT_EQ(JulianDay({2024, 5, 17}), 2460448);
  EXPECT_EQ(DateOfJulianDay(2460448), (Date{2024, 5, 17}));
  EXPECT_EQ(DateOfJulianDay(JulianDay({1899, 12, 30})), (Date{1899, 12, 30}));
  EXPECT_EQ(ParseDateText("{d '2019-08-31'}"), (Date{2019, 8, 31}));
  EXPECT_EQ(ParseDateText("{D'2019-08-31'}"), (Date{2019, 8, 31}));
  EXPECT_EQ(ParseDateText("{^2019-08-31}"), (Date{2019, 8, 31}));
  EXPECT_EQ(ParseDateText("2019-08-31"), (Date{2019, 8, 31}));
  EXPECT_FALSE(ParseDateText("{d '2019-02-30'}").has_value());
  EXPECT_FALSE(ParseDateText("{d '20190831'}").has_value());
  EXPECT_FALSE(ParseDateText("{ts '2019-08-31 10:00:00'}").has_value());
  EXPECT_EQ(ParseTimestampText("{ts '2019-08-31 10:11:12'}"),
            (Timestamp{{2019, 8, 31}, 10, 11, 12, 0}));
  EXPECT_EQ(ParseTimestampText("{ts '2019-08-31 10:11:12.250'}"),
            (Timestamp{{2019, 8, 31}, 10, 11, 12, 250}));
  EXPECT_EQ(ParseTimestampText("{^2019-08-31 10:11}"), (Timestamp{{2019, 8, 31}, 10, 11, 0, 0}));
  EXPECT_FALSE(ParseTimestampText("{ts '2019-08-31 24:00:00'}").has_value());
  EXPECT_EQ(ParseDateDigits("20240229"), (Date{2024, 2, 29}));
  EXPECT_FALSE(ParseDateDigits("20230229").has_value());
  EXPECT_FALSE(ParseDateDigits("        ").has_value());
}

// A Visual FoxPro 9 table written out byte by byte, the way FoxPro lays it out, with a memo in a
// 64-byte-block .fpt and _NullFlags holding a NULL and a short Varchar: read through the driver's
// own SQL, nothing of ours wrote it.
TEST(HandMadeTable, MemoAndNullFlagsReadCorrectly) {
  qivo::testing::TempFolder folder;
  std::string header(32, '\0');
  header[0] = 0x30;
  header[1] = 24;
  header[2] = 5;
  header[3] = 17;
  header[4] = 2;         // two records
  const int fields = 5;  // ID I, NAME C(6), NOTE M, TAG V(8), _NullFlags
  // 32 + 160 + 1 + 263 = 456, or 0x01C8, stored below as C8 then 01. The 263 bytes are the area
  // Visual FoxPro keeps after the field list for the path of the owning database; zeros mean a
  // free table.
  const int headerLength = 32 + 32 * fields + 1 + 263;
  header[8] = static_cast<char>(headerLength & 0xFF);
  header[9] = static_cast<char>(headerLength >> 8);
  // The leading 1 is the deletion mark, a blank for a live record, so the first field starts at
  // offset 1. The sum is 24, the length given to both record strings below.
  const int recordLength = 1 + 4 + 6 + 4 + 8 + 1;
  header[10] = static_cast<char>(recordLength);
  header[28] = 0x02;  // has a memo file
  header[29] = 0x03;  // Windows-1252
  // A name may take at most 10 bytes, as _NullFlags does, so that a zero is left before the type
  // at byte 11.
  const auto descriptor = [](const char* name, char type, int offset, int length, int flags) {
    std::string d(32, '\0');
    std::memcpy(d.data(), name, std::strlen(name));
    d[11] = type;
    d[12] = static_cast<char>(offset);
    d[16] = static_cast<char>(length);
    d[18] = static_cast<char>(flags);
    return d;
  };
  std::string bytes = header;
  bytes += descriptor("ID", 'I', 1, 4, 0);
  bytes += descriptor("NAME", 'C', 5, 6, 0x02);  // nullable
  bytes += descriptor("NOTE", 'M', 11, 4, 0);
  bytes += descriptor("TAG", 'V', 15, 8, 0);
  bytes += descriptor("_NullFlags", '0', 23, 1, 0x05);
  bytes += '\x0D';
  bytes += std::string(263, '\0');
  // _NullFlags bits in field order: NAME's null bit 0, TAG's length bit 1.
  // Record 1: NAME "Año", NOTE at block 8, TAG "ab" (shorter: bit 1, its length in the last byte).
  bytes += std::string(
      " \x07\x00\x00\x00"
      "A\xF1o   "
      "\x08\x00\x00\x00"
      "ab     \x02"
      "\x02",
      24);
  // Record 2: NAME NULL (bit 0), no memo, TAG full width.
  bytes += std::string(
      " \x08\x00\x00\x00"
      "      "
      "\x00\x00\x00\x00"
      "12345678"
      "\x01",
      24);
  bytes += '\x1A';
  qivo::testing::WriteFile(folder.path() / "HAND.DBF", bytes);

  // The .fpt: a 512-byte header (next free block 10, blocks of 64 bytes), the memo at block 8.
  std::string memo(512, '\0');
  // Numbers in an .fpt are big-endian, so small ones sit in the last byte of their field. Block
  // numbers count from the start of the file: block 8 is at 8 * 64 = 512, just after the header,
  // and block 10 is at 640, the end of the file.
  memo[3] = 10;
  memo[7] = 64;
  std::string block(64, '\0');
  block[3] = 1;   // text
  block[7] = 11;  // length
  std::memcpy(block.data() + 8, "Nota \xFAnica.", 11);
  memo += block;
  memo += std::string(64, '\0');
  qivo::testing::WriteFile(folder.path() / "hand.FPT", memo);

  sql::Session session;
  session.folder = folder.path();
  // The query's lower-case name must find both HAND.DBF and hand.FPT, also where file names are
  // case-sensitive.
  auto rows = testing::Exec(session, "SELECT id, name, note, tag FROM hand").resultSet->rows;
  ASSERT_EQ(rows.size(), 2u);
  // Text comes back as UTF-8 from Windows-1252 bytes. NAME keeps its padding, while TAG is cut to
  // its stored length of 2.
  EXPECT_EQ(rows[0], (std::vector<Value>{std::int64_t{7}, std::string("Año   "),
                                         std::string("Nota única."), std::string("ab")}));
  // A memo at block 0 reads as an empty string, not as NULL.
  EXPECT_EQ(rows[1], (std::vector<Value>{std::int64_t{8}, Null{}, std::string(""),
                                         std::string("12345678")}));
  // The comparison matches although the stored name is padded with blanks, and the record whose
  // name is NULL is left out.
  auto found = testing::Exec(session, "SELECT id FROM hand WHERE name == 'Año'").resultSet->rows;
  EXPECT_EQ(found, (std::vector<std::vector<Value>>{{std::int64_t{7}}}));
}

}  // namespace
}  // namespace qivo::dbf

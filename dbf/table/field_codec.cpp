/*
 * Translates between the raw bytes of a field in a record buffer and a typed Value. Decode looks
 * at the null flag, then reads the bytes according to the field's type letter, following the block
 * number into the memo file where there is one. Encode goes the other way: it converts and checks
 * the value first and touches the record only once nothing can fail any more, so an error leaves
 * the record as it was. The null and variable-length flags live together in one hidden field, and
 * both directions must keep them in step with the field's bytes.
 */
#include "dbf/table/field_codec.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "dbf/table/number_text.hpp"

namespace qivo::dbf {
namespace {

// Gives for example "PRICE (N(10,2))" for use in error messages.
std::string describe(const Field& field) {
  std::string text =
      field.name + " (" + std::string(1, field.type) + "(" + std::to_string(field.length);
  if (field.type == 'N' || field.type == 'F') text += "," + std::to_string(field.decimals);
  return text + "))";
}

Error mismatch(const Field& field, const Value& value) {
  return {ErrorKind::kTypeMismatch, std::string("Data type mismatch: a ") + KindName(value) +
                                        " value for field " + describe(field)};
}

Error outOfRange(const Field& field, const std::string& shown) {
  return {ErrorKind::kOutOfRange,
          "Numeric value " + shown + " does not fit field " + describe(field)};
}

// Builds the value from its lowest byte up, so the result does not depend on the byte order of the
// machine; memcpy then reinterprets the bits without breaking aliasing rules.
double readDouble(const std::uint8_t* p) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void writeDouble(std::uint8_t* p, double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof value);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

std::int64_t readI64(const std::uint8_t* p) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return static_cast<std::int64_t>(bits);
}

void writeI64(std::uint8_t* p, std::int64_t value) {
  const auto bits = static_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// A whole number from an integer, or from a double or currency without a fraction.
std::optional<std::int64_t> wholeNumber(const Value& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
  if (const auto* d = std::get_if<double>(&value)) {
    // The limit lies just under 2^63 (about 9.223e18), because casting a larger double to a 64-bit
    // integer is undefined.
    if (std::isfinite(*d) && std::trunc(*d) == *d && std::fabs(*d) < 9.2e18) {
      return static_cast<std::int64_t>(*d);
    }
    return std::nullopt;
  }
  if (const auto* c = std::get_if<Currency>(&value)) {
    // 50000 ten-thousandths give 5; 50001 has a fraction and falls through to no result.
    if (c->tenThousandths % 10000 == 0) return c->tenThousandths / 10000;
  }
  if (const auto* text = std::get_if<std::string>(&value)) {  // decimal text from a client
    if (auto number = ParseNumberText(*text)) return wholeNumber(Value(*number));
  }
  return std::nullopt;
}

// A date-time loses its time of day here. Text must be a date only: "2024-05-17 10:00:00" gives
// nothing, since ParseDateText accepts no trailing time.
std::optional<Date> asDate(const Value& value) {
  if (const auto* d = std::get_if<Date>(&value)) return *d;
  if (const auto* t = std::get_if<Timestamp>(&value)) return t->date;
  if (const auto* s = std::get_if<std::string>(&value)) return ParseDateText(*s);
  return std::nullopt;
}

}  // namespace

std::optional<Timestamp> TimestampOf(const Value& value) {
  if (const auto* t = std::get_if<Timestamp>(&value)) return *t;
  if (const auto* d = std::get_if<Date>(&value)) return Timestamp{*d, 0, 0, 0, 0};
  if (const auto* s = std::get_if<std::string>(&value)) {
    if (auto stamp = ParseTimestampText(*s)) return stamp;
    // Second try for the texts ParseTimestampText refuses: {d '...'} and the empty date literals,
    // the latter giving kEmptyDate at midnight.
    if (auto date = ParseDateText(*s)) return Timestamp{*date, 0, 0, 0, 0};
  }
  return std::nullopt;
}

const char* KindName(const Value& value) {
  // Depends on the order of the alternatives in Value; inserting or moving one there shifts these
  // names without a compile error.
  switch (value.index()) {
    case 0:
      return "NULL";
    case 1:
      return "logical";
    case 2:
    case 3:
      return "numeric";
    case 4:
      return "currency";
    case 5:
      return "character";
    case 6:
      return "binary";
    case 7:
      return "date";
    default:
      return "datetime";
  }
}

// Reads a flag from the hidden field that `nullFlags` points to, which must exist. Bits count from
// the lowest of each byte: bit 10 is bit 2 of the second byte.
bool FieldCodec::bit(const std::uint8_t* record, int bit) const {
  const Field& flags = header_.fields[*header_.nullFlags];
  return (record[flags.offset + bit / 8] >> (bit % 8) & 1) != 0;
}

void FieldCodec::setBit(std::uint8_t* record, int bit, bool on) const {
  const Field& flags = header_.fields[*header_.nullFlags];
  std::uint8_t& byte = record[flags.offset + bit / 8];
  const auto mask = static_cast<std::uint8_t>(1U << (bit % 8));
  byte = static_cast<std::uint8_t>(on ? (byte | mask) : (byte & ~mask));
}

// The nullable test has to come first: a field that is not nullable has no flag bit to read.
bool FieldCodec::IsNull(const Field& field, const std::uint8_t* record) const {
  return field.nullable() && bit(record, field.nullBit);
}

// Returns 0 for a field without a memo. A field of length 4 holds the number in binary, others
// hold it as digits, where blanks are skipped.
std::uint32_t FieldCodec::MemoBlock(const Field& field, const std::uint8_t* record) const {
  const std::uint8_t* p = record + field.offset;
  if (field.length == 4) return ReadU32(p);
  std::uint32_t block = 0;
  for (int i = 0; i < field.length; ++i) {
    // The bound stops the number at nine digits, so the multiplication cannot overflow 32 bits.
    if (p[i] >= '0' && p[i] <= '9' && block < 100000000) block = block * 10 + (p[i] - '0');
  }
  return block;
}

Result<Value> FieldCodec::Decode(const Field& field, const std::uint8_t* record) const {
  if (IsNull(field, record)) return Value(Null{});
  const std::uint8_t* p = record + field.offset;
  const std::string_view raw(reinterpret_cast<const char*>(p), field.length);
  switch (field.type) {
    case 'C':
      if (field.binary()) return Value(Binary{std::string(raw)});
      return Value(codePage_.Decode(raw));
    case 'V':
    case 'Q': {
      std::string_view bytes = raw;
      // With the flag set, the last byte of the field is the length of the value: "abc" in a field
      // of 10 has 3 in its tenth byte. With it clear the value fills the full width. The minimum
      // keeps a damaged length byte from reaching past the data.
      if (field.varLengthBit >= 0 && bit(record, field.varLengthBit)) {
        bytes = raw.substr(0, std::min<std::size_t>(p[field.length - 1], field.length - 1u));
      }
      if (field.binary()) return Value(Binary{std::string(bytes)});
      return Value(codePage_.Decode(bytes));
    }
    case 'N':
    case 'F': {
      // A value FoxPro could not fit is stored as asterisks: it has no number.
      auto number = ParseNumericField(raw);
      if (!number) return Value(Null{});
      // More digits than a double keeps: read exactly as ten-thousandths where they fit.
      if (field.decimals <= 4 && std::fabs(*number) >= 1e11) {
        if (auto decimal = ParseDecimalText(raw)) {
          if (auto units = CurrencyUnits(*decimal)) return Value(Currency{*units});
        }
      }
      return Value(*number);
    }
    case 'D': {
      auto date = ParseDateDigits(raw);
      // Whatever is not a valid date, blanks included, reads as the empty date and not as null.
      return Value(date ? *date : kEmptyDate);
    }
    case 'L':
      return Value(p[0] == 'T' || p[0] == 't' || p[0] == 'Y' || p[0] == 'y');
    case 'I':
      // The step through a signed 32-bit type keeps the sign: FFFFFFFF reads as -1, not
      // 4294967295.
      return Value(static_cast<std::int64_t>(static_cast<std::int32_t>(ReadU32(p))));
    case 'B':
      return Value(readDouble(p));
    case 'Y':
      return Value(Currency{readI64(p)});
    case 'T': {
      const std::uint32_t day = ReadU32(p);
      const std::uint32_t milliseconds = ReadU32(p + 4);
      // Day 0 is how an empty date-time is stored, so the milliseconds are ignored.
      if (day == 0) return Value(Timestamp{kEmptyDate, 0, 0, 0, 0});
      // FoxPro's date-times have whole seconds; the milliseconds it stores carry the error of a
      // floating-point time of day (21:04:25 as 75865332 ms), so round as FoxPro shows them.
      std::int64_t seconds = (static_cast<std::int64_t>(milliseconds) + 500) / 1000;
      std::int64_t julian = day;
      // Rounding can reach midnight: 86399600 ms becomes 86400 seconds, which is 00:00:00 of the
      // next day.
      if (seconds >= 86400) {
        seconds -= 86400;
        ++julian;
      }
      Timestamp stamp;
      stamp.date = DateOfJulianDay(julian);
      stamp.hour = static_cast<int>(seconds / 3600);
      stamp.minute = static_cast<int>(seconds / 60 % 60);
      stamp.second = static_cast<int>(seconds % 60);
      // Only one day is carried over above, so a larger time of day still has an hour beyond 23
      // and, like a day number outside years 1 to 9999, ends up as null.
      if (!IsValidTimestamp(stamp)) return Value(Null{});
      return Value(stamp);
    }
    case 'M':
    case 'G':
    case 'P':
    case 'W': {
      const std::uint32_t block = MemoBlock(field, record);
      const bool binary = field.binary();
      // An empty memo needs no memo file, so records without memos stay readable when that file is
      // missing.
      if (block == 0) return binary ? Value(Binary{}) : Value(std::string());
      if (memo_ == nullptr) {
        return Error(ErrorKind::kNotFound,
                     "The memo file of the table is missing (field " + field.name + ")");
      }
      auto memo = memo_->Read(block);
      if (!memo) return memo.error();
      if (binary) return Value(Binary{std::move(memo->bytes)});
      return Value(codePage_.Decode(memo->bytes));
    }
    default:
      return Value(Null{});
  }
}

// The bytes to store for character and memo fields. A binary field takes a string unchanged,
// without conversion, while binary data for a text field is a mismatch. `replaced` is set only
// when text is really converted.
Result<std::string> FieldCodec::storedBytes(const Field& field, const Value& value,
                                            std::size_t& replaced) const {
  if (const auto* text = std::get_if<std::string>(&value)) {
    if (field.binary()) return *text;
    auto encoded = codePage_.EncodeReplacing(*text);
    if (!encoded) return encoded.error().Wrap("Field " + field.name + ": ");
    replaced = encoded->characters;
    return std::move(encoded->bytes);
  }
  if (const auto* binary = std::get_if<Binary>(&value); binary && field.binary()) {
    return binary->bytes;
  }
  return mismatch(field, value);
}

Result<Stored> FieldCodec::Encode(const Field& field, const Value& value, std::uint8_t* record,
                                  const MemoWriter& writeMemo) const {
  std::uint8_t* p = record + field.offset;
  if (dbf::IsNull(value)) {
    if (!field.nullable()) {
      return Error(ErrorKind::kNullNotAllowed,
                   "Field " + field.name + " does not accept null values");
    }
    // The old content is blanked so that it does not linger beneath the null flag. Blank clears
    // that flag here, so it must be set afterwards.
    Blank(field, record, false);
    setBit(record, field.nullBit, true);
    return Stored{};
  }
  // Called after the bytes are in place. The memo case depends on this order, as it still has to
  // see whether the field was null before.
  const auto clearNull = [&] {
    if (field.nullable()) setBit(record, field.nullBit, false);
  };
  std::size_t replaced = 0;

  switch (field.type) {
    case 'C':
    case 'V':
    case 'Q': {
      auto stored = storedBytes(field, value, replaced);
      if (!stored) return stored.error();
      std::string bytes = std::move(*stored);
      const bool variable = field.type != 'C';
      // The width is counted in encoded bytes, not characters, so the test comes after the
      // conversion.
      if (bytes.size() > field.length) {
        // Blanks beyond the width carry nothing; anything else would be cut off.
        if (bytes.find_first_not_of(' ', field.length) != std::string::npos) {
          return Error(ErrorKind::kTooLong, "Value too long for field " + describe(field) + ": " +
                                                std::to_string(bytes.size()) + " bytes");
        }
        bytes.resize(field.length);
      }
      std::memset(p, ' ', field.length);
      std::memcpy(p, bytes.data(), bytes.size());
      if (variable && field.varLengthBit >= 0) {
        // A value that fills the field leaves no room for a length byte, so the flag is cleared
        // and the last byte is data. A shorter one leaves that byte free: "abc" in a field of 10
        // puts 3 there and sets the flag.
        const bool shorter = bytes.size() < field.length;
        if (shorter) p[field.length - 1] = static_cast<std::uint8_t>(bytes.size());
        setBit(record, field.varLengthBit, shorter);
      }
      clearNull();
      return Stored{replaced};
    }
    case 'N':
    case 'F': {
      std::optional<std::string> text;
      if (const auto* i = std::get_if<std::int64_t>(&value)) {
        text = NumericFieldText(*i, field.length, field.decimals);
        if (!text) return outOfRange(field, std::to_string(*i));
      } else if (const auto* c = std::get_if<Currency>(&value)) {
        const std::string digits = CurrencyText(c->tenThousandths);
        // Goes through decimal text instead of a double, so that large amounts keep their four
        // decimals.
        text = NumericFieldText(*ParseDecimalText(digits), field.length, field.decimals);
        if (!text) return outOfRange(field, CurrencyText(c->tenThousandths));
      } else if (const auto* d = std::get_if<double>(&value)) {
        if (!std::isfinite(*d)) return outOfRange(field, "(not finite)");
        text = NumericFieldText(*d, field.length, field.decimals);
        if (!text) return outOfRange(field, FixedText(*d, field.decimals));
      } else if (const auto* written = std::get_if<std::string>(&value)) {
        // Decimal text (what ODBC clients send for DECIMAL values) is stored digit for digit.
        auto number = ParseDecimalText(*written);
        if (!number) return mismatch(field, value);
        text = NumericFieldText(*number, field.length, field.decimals);
        if (!text) return outOfRange(field, *written);
      } else {
        return mismatch(field, value);
      }
      // Copies the full field width, so NumericFieldText has to return text of that length.
      std::memcpy(p, text->data(), field.length);
      clearNull();
      return Stored{};
    }
    case 'I': {
      auto whole = wholeNumber(value);
      if (!whole) {
        // Separates two errors: a number such as 2.5 is reported as out of range, something that
        // is no number at all as a type mismatch.
        double number = 0;
        if (AsDouble(value, number)) {
          return outOfRange(field, FixedText(number, 4) + " (not a whole number)");
        }
        return mismatch(field, value);
      }
      // Tested in 64 bits, before the narrowing below could wrap the value.
      if (*whole < std::numeric_limits<std::int32_t>::min() ||
          *whole > std::numeric_limits<std::int32_t>::max()) {
        return outOfRange(field, std::to_string(*whole));
      }
      WriteU32(p, static_cast<std::uint32_t>(static_cast<std::int32_t>(*whole)));
      clearNull();
      return Stored{};
    }
    case 'B': {
      double number = 0;
      if (const auto* written = std::get_if<std::string>(&value)) {
        auto parsed = ParseNumberText(*written);
        if (!parsed) return mismatch(field, value);
        number = *parsed;
      } else if (!AsDouble(value, number)) {
        return mismatch(field, value);
      }
      writeDouble(p, number);
      clearNull();
      return Stored{};
    }
    case 'Y': {
      std::int64_t scaled = 0;
      if (const auto* c = std::get_if<Currency>(&value)) {
        scaled = c->tenThousandths;
      } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
        // Dividing the limits instead of multiplying the value avoids the overflow being tested
        // for; the largest whole amount accepted is 922337203685477.
        if (*i > std::numeric_limits<std::int64_t>::max() / 10000 ||
            *i < std::numeric_limits<std::int64_t>::min() / 10000) {
          return outOfRange(field, std::to_string(*i));
        }
        scaled = *i * 10000;
      } else if (const auto* d = std::get_if<double>(&value)) {
        // Rounds to the nearest ten-thousandth: 1.23456 is stored as 12346. The range check then
        // keeps the cast to 64 bits defined.
        const double product = std::round(*d * 10000.0);
        if (!std::isfinite(product) || std::fabs(product) >= 9.2e18) {
          return outOfRange(field, FixedText(*d, 4));
        }
        scaled = static_cast<std::int64_t>(product);
      } else if (const auto* written = std::get_if<std::string>(&value)) {
        auto number = ParseDecimalText(*written);
        if (!number) return mismatch(field, value);
        auto units = CurrencyUnits(*number);
        if (!units) return outOfRange(field, *written);
        scaled = *units;
      } else {
        return mismatch(field, value);
      }
      writeI64(p, scaled);
      clearNull();
      return Stored{};
    }
    case 'D': {
      auto date = asDate(value);
      if (!date) return mismatch(field, value);
      // The empty date is represented by 30 December 1899, so that day goes in as blanks whatever
      // its source.
      if (*date == kEmptyDate) {
        std::memset(p, ' ', 8);  // FoxPro's empty date; its tag key is the empty key
      } else {
        const std::string digits = DateDigits(*date);
        std::memcpy(p, digits.data(), 8);
      }
      clearNull();
      return Stored{};
    }
    case 'T': {
      auto stamp = TimestampOf(value);
      if (!stamp) return mismatch(field, value);
      // The empty date-time reads as 1899-12-30 00:00:00: store it as FoxPro's empty one (day 0).
      // A time on that day is a real date-time and keeps its day number.
      if (*stamp == Timestamp{kEmptyDate, 0, 0, 0, 0}) {
        WriteU32(p, 0);
        WriteU32(p + 4, 0);
        clearNull();
        return Stored{};
      }
      // Whole seconds, as FoxPro keeps them.
      std::int64_t seconds = (stamp->hour * 60 + stamp->minute) * 60 + stamp->second +
                             (stamp->millisecond >= 500 ? 1 : 0);
      std::int64_t julian = JulianDay(stamp->date);
      // 23:59:59.600 rounds up to 86400 seconds and is stored as midnight of the next day, which
      // keeps the time within one day.
      if (seconds >= 86400) {
        seconds -= 86400;
        ++julian;
      }
      WriteU32(p, static_cast<std::uint32_t>(julian));
      WriteU32(p + 4, static_cast<std::uint32_t>(seconds * 1000));
      clearNull();
      return Stored{};
    }
    case 'L': {
      bool truth = false;
      if (const auto* b = std::get_if<bool>(&value)) {
        truth = *b;
      } else if (auto whole = wholeNumber(value); whole && (*whole == 0 || *whole == 1)) {
        truth = *whole == 1;
      } else {
        return mismatch(field, value);
      }
      p[0] = truth ? 'T' : 'F';
      clearNull();
      return Stored{};
    }
    case 'M':
    case 'G':
    case 'P':
    case 'W': {
      auto stored = storedBytes(field, value, replaced);
      if (!stored) return stored.error();
      std::string bytes = std::move(*stored);
      std::uint32_t block = 0;
      // Empty content is stored as block 0 without calling the writer, which Decode reads back as
      // an empty value.
      if (!bytes.empty()) {
        const std::uint32_t type = field.type == 'M'   ? kMemoText
                                   : field.type == 'P' ? kMemoPicture
                                                       : kMemoObject;
        // The memo the field holds now, which an equal value keeps and a shorter one reuses.
        const std::uint32_t previous = IsNull(field, record) ? 0 : MemoBlock(field, record);
        auto written = writeMemo(type, bytes, previous);
        if (!written) return written.error();
        block = *written;
      }
      if (field.length == 4) {
        WriteU32(p, block);
      } else {
        std::memset(p, ' ', field.length);
        // Digits are aligned right: block 12 in a field of ten becomes eight blanks and "12". For
        // block 0 the field stays blank, which MemoBlock reads as 0 again.
        if (block != 0) {
          const std::string digits = std::to_string(block);
          std::memcpy(p + field.length - digits.size(), digits.data(), digits.size());
        }
      }
      clearNull();
      return Stored{replaced};
    }
    default:
      return Error(ErrorKind::kNotSupported, "Field " + field.name + " cannot be written");
  }
}

// Gives a field its empty content, chosen so that Decode reads it as an empty or zero value.
// `nullWhereAllowed` sets or clears the null flag of a nullable field and has no effect on others.
void FieldCodec::Blank(const Field& field, std::uint8_t* record, bool nullWhereAllowed) const {
  std::uint8_t* p = record + field.offset;
  switch (field.type) {
    case '0':
      return;  // _NullFlags holds the bits the other fields set
    case 'C':
    case 'D':
      std::memset(p, ' ', field.length);
      break;
    case 'V':
    case 'Q':
      std::memset(p, ' ', field.length);
      if (field.varLengthBit >= 0) {
        // Length 0 with the flag set reads as an empty value; without the flag the blanks would
        // count as content.
        p[field.length - 1] = 0;
        setBit(record, field.varLengthBit, true);
      }
      break;
    case 'N':
    case 'F': {
      auto zero = NumericFieldText(std::int64_t{0}, field.length, field.decimals);
      // A narrow field may have no room for zero with its decimals, so a plain zero is used
      // instead.
      if (!zero) zero = NumericFieldText(std::int64_t{0}, field.length, 0);
      std::memcpy(p, zero->data(), field.length);
      break;
    }
    case 'L':
      p[0] = 'F';
      break;
    case 'M':
    case 'G':
    case 'P':
    case 'W':
      std::memset(p, field.length == 4 ? 0 : ' ', field.length);
      break;
    default:
      // For a date-time, zero bytes mean day 0, the empty date-time; integers, doubles and
      // currency read them as 0.
      std::memset(p, 0, field.length);
      break;
  }
  if (field.nullable()) setBit(record, field.nullBit, nullWhereAllowed);
}

}  // namespace qivo::dbf

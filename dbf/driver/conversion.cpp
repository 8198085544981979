/*
 * Moves values between the driver's Value and the application's C buffers, in both directions.
 * ReadParameter goes inwards: it finds the bytes, reads them by C type and then adjusts the result
 * to the SQL type. Deliver goes outwards: it writes a value in the C type asked for and returns
 * the outcome as a Delivery, with an SQLSTATE when something is lost or refused. The functions
 * that describe types and sizes must agree with what Deliver writes, because applications size
 * their buffers by them. Nothing is kept between calls, so a long value is read in pieces by
 * passing the offset in.
 */
#include "dbf/driver/conversion.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "dbf/driver/text.hpp"
#include "dbf/table/number_text.hpp"

namespace qivo::dbf::driver {
namespace {

Error invalid(const std::string& what) { return {ErrorKind::kInvalidValue, what}; }

bool isIntegerSqlType(SQLSMALLINT type) {
  return type == SQL_INTEGER || type == SQL_SMALLINT || type == SQL_TINYINT || type == SQL_BIGINT;
}

bool isNumericSqlType(SQLSMALLINT type) {
  return isIntegerSqlType(type) || type == SQL_DECIMAL || type == SQL_NUMERIC ||
         type == SQL_DOUBLE || type == SQL_FLOAT || type == SQL_REAL;
}

// The C type that SQL_C_DEFAULT stands for with this SQL type. Decimals have no case of their own
// and fall to SQL_C_CHAR, so they travel as text and keep their digits.
SQLSMALLINT defaultCForSql(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      return SQL_C_WCHAR;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return SQL_C_BINARY;
    case SQL_BIT:
      return SQL_C_BIT;
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
      return SQL_C_SLONG;
    case SQL_BIGINT:
      return SQL_C_SBIGINT;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return SQL_C_DOUBLE;
    case SQL_TYPE_DATE:
    case SQL_DATE:
      return SQL_C_TYPE_DATE;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
      return SQL_C_TYPE_TIMESTAMP;
    default:
      return SQL_C_CHAR;
  }
}

std::string shortest(double value) {
  char text[64];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  if (error != std::errc()) return FixedText(value, 6);
  return std::string(text, end);
}

std::string hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// The text form of a value, as SQL_C_CHAR and SQL_C_WCHAR give it.
std::string textOf(const Value& value, const sql::ColumnInfo& info) {
  struct Visitor {
    const sql::ColumnInfo& info;
    std::string operator()(Null) const { return {}; }
    std::string operator()(bool b) const { return b ? "1" : "0"; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const {
      return info.kind == sql::ColumnKind::kDecimal ? FixedText(d, info.decimals) : shortest(d);
    }
    std::string operator()(Currency c) const {
      // An N field read exactly shows its own decimals (the ones cut off are zeros).
      std::string text = CurrencyText(c.tenThousandths);
      // The cut relies on CurrencyText ending in four decimals. With two wanted, "12.5000" loses
      // two characters and gives "12.50"; with none, the point goes too, so "12.0000" loses five
      // and gives "12".
      if (info.kind == sql::ColumnKind::kDecimal && info.decimals < 4) {
        text.resize(text.size() - static_cast<std::size_t>(4 - info.decimals) -
                    (info.decimals == 0 ? 1 : 0));
      }
      return text;
    }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const Binary& b) const { return hex(b.bytes); }
    std::string operator()(const Date& d) const { return FormatDate(d); }
    std::string operator()(const Timestamp& t) const { return FormatTimestamp(t); }
  };
  return std::visit(Visitor{info}, value);
}

// Callers return this before writing to the buffer or the indicator, so a refused value leaves
// both as they were.
Delivery failure(const std::string& state, const std::string& message) {
  Delivery out;
  out.code = SQL_ERROR;
  out.state = state;
  out.message = message;
  return out;
}

// A value asked for as a number that does not read as one.
Delivery notANumber() { return failure("22018", "Invalid character value for a numeric type"); }

// A number from a result value, for the numeric C types.
std::optional<double> numberOf(const Value& value, bool& isInteger, std::int64_t& integer) {
  // integer is set only when isInteger becomes true. It is there because a double holds every
  // whole number exactly only up to 2^53, so a large 64-bit value must not pass through the
  // returned double.
  isInteger = false;
  if (const auto* i = std::get_if<std::int64_t>(&value)) {
    isInteger = true;
    integer = *i;
    return static_cast<double>(*i);
  }
  if (const auto* b = std::get_if<bool>(&value)) {
    isInteger = true;
    integer = *b ? 1 : 0;
    return static_cast<double>(integer);
  }
  double number = 0;
  if (AsDouble(value, number)) return number;
  // Text is the last resort; when nothing reads as a number the result is empty, which callers
  // turn into 22018.
  if (const auto* s = std::get_if<std::string>(&value)) return ParseNumberText(*s);
  return std::nullopt;
}

// Stores a value as the integer type T. Fractions are cut towards zero before the range check, so
// 127.9 fits a signed char as 127 with the warning 01S07, while 300 is refused with 22003.
template <class T>
Delivery storeInteger(const Value& value, SQLPOINTER buffer, SQLLEN* indicator) {
  bool isInteger = false;
  std::int64_t integer = 0;
  auto number = numberOf(value, isInteger, integer);
  if (!number) return notANumber();
  Delivery out;
  long double whole = isInteger ? static_cast<long double>(integer) : std::trunc(*number);
  // This must come before the cast below: converting a floating value that T cannot hold is
  // undefined.
  if (whole < static_cast<long double>(std::numeric_limits<T>::min()) ||
      whole > static_cast<long double>(std::numeric_limits<T>::max())) {
    return failure("22003", "Numeric value out of range");
  }
  const T stored = isInteger ? static_cast<T>(integer) : static_cast<T>(whole);
  if (!isInteger && whole != static_cast<long double>(*number)) {
    out.code = SQL_SUCCESS_WITH_INFO;
    out.state = "01S07";
    out.message = "Fractional truncation";
  }
  // memcpy rather than an assignment through a cast pointer, because the application's buffer need
  // not be aligned for T.
  if (buffer != nullptr) std::memcpy(buffer, &stored, sizeof stored);
  if (indicator != nullptr) *indicator = sizeof stored;
  return out;
}

// Text is tried as a date first and then as a timestamp; the time of a timestamp is dropped
// without a word, so a caller that must warn about it has to look at the value itself.
std::optional<Date> dateOf(const Value& value) {
  if (const auto* d = std::get_if<Date>(&value)) return *d;
  if (const auto* t = std::get_if<Timestamp>(&value)) return t->date;
  if (const auto* s = std::get_if<std::string>(&value)) {
    if (auto d = ParseDateText(*s)) return d;
    if (auto t = ParseTimestampText(*s)) return t->date;
  }
  return std::nullopt;
}

}  // namespace

// Text kinds are described with the wide types. Dates and timestamps have two sets of codes, and
// an ODBC 2 application gets the older one.
SQLSMALLINT SqlTypeOf(sql::ColumnKind kind, bool odbc3) {
  switch (kind) {
    case sql::ColumnKind::kChar:
      return SQL_WCHAR;
    case sql::ColumnKind::kVarChar:
      return SQL_WVARCHAR;
    case sql::ColumnKind::kLongChar:
      return SQL_WLONGVARCHAR;
    case sql::ColumnKind::kBinary:
      return SQL_BINARY;
    case sql::ColumnKind::kVarBinary:
      return SQL_VARBINARY;
    case sql::ColumnKind::kLongBinary:
      return SQL_LONGVARBINARY;
    case sql::ColumnKind::kDecimal:
      return SQL_DECIMAL;
    case sql::ColumnKind::kInteger:
      return SQL_INTEGER;
    case sql::ColumnKind::kDouble:
      return SQL_DOUBLE;
    case sql::ColumnKind::kDate:
      return odbc3 ? SQL_TYPE_DATE : SQL_DATE;
    case sql::ColumnKind::kTimestamp:
      return odbc3 ? SQL_TYPE_TIMESTAMP : SQL_TIMESTAMP;
    case sql::ColumnKind::kBit:
      return SQL_BIT;
  }
  return SQL_WCHAR;
}

SQLSMALLINT DefaultCTypeOf(sql::ColumnKind kind) {
  switch (kind) {
    case sql::ColumnKind::kBinary:
    case sql::ColumnKind::kVarBinary:
    case sql::ColumnKind::kLongBinary:
      return SQL_C_BINARY;
    case sql::ColumnKind::kInteger:
      return SQL_C_SLONG;
    case sql::ColumnKind::kDouble:
      return SQL_C_DOUBLE;
    case sql::ColumnKind::kDate:
      return SQL_C_TYPE_DATE;
    case sql::ColumnKind::kTimestamp:
      return SQL_C_TYPE_TIMESTAMP;
    case sql::ColumnKind::kBit:
      return SQL_C_BIT;
    default:
      return SQL_C_CHAR;
  }
}

SQLLEN DisplaySizeOf(const sql::ColumnInfo& info) {
  switch (info.kind) {
    case sql::ColumnKind::kBinary:
    case sql::ColumnKind::kVarBinary:
      // Binary shown as text is hex, with two digits for each byte.
      return static_cast<SQLLEN>(info.size) * 2;
    case sql::ColumnKind::kDecimal:
      // Two more than the digits: one for the sign and one for the decimal point.
      return static_cast<SQLLEN>(info.size) + 2;
    case sql::ColumnKind::kInteger:
      // The longest value is "-2147483648", with 11 characters.
      return 11;
    case sql::ColumnKind::kDouble:
      // Room for a sign, 17 digits, the point and an exponent such as e-308: 1 + 17 + 1 + 5 = 24.
      return 24;
    case sql::ColumnKind::kDate:
      return 10;
    case sql::ColumnKind::kTimestamp:
      return 19;
    case sql::ColumnKind::kBit:
      return 1;
    default:
      return static_cast<SQLLEN>(info.size);
  }
}

const char* TypeNameOf(sql::ColumnKind kind) {
  switch (kind) {
    case sql::ColumnKind::kChar:
      return "CHAR";
    case sql::ColumnKind::kVarChar:
      return "VARCHAR";
    case sql::ColumnKind::kLongChar:
      return "MEMO";
    case sql::ColumnKind::kBinary:
      return "CHAR BINARY";
    case sql::ColumnKind::kVarBinary:
      return "VARBINARY";
    case sql::ColumnKind::kLongBinary:
      return "BLOB";
    case sql::ColumnKind::kDecimal:
      return "NUMERIC";
    case sql::ColumnKind::kInteger:
      return "INTEGER";
    case sql::ColumnKind::kDouble:
      return "DOUBLE";
    case sql::ColumnKind::kDate:
      return "DATE";
    case sql::ColumnKind::kTimestamp:
      return "DATETIME";
    case sql::ColumnKind::kBit:
      return "LOGICAL";
  }
  return "CHAR";
}

// These types have no fixed size. ReadParameter takes their length from the indicator or from the
// sent bytes, and Deliver can hand them over in pieces.
bool IsPiecewise(SQLSMALLINT cType) {
  return cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY;
}

// A binding's C type should be read through here, since a raw SQL_C_DEFAULT matches no case in
// ReadParameter and no row in FixedSizeOf.
SQLSMALLINT CTypeOf(const ParameterBinding& binding) {
  return binding.cType == SQL_C_DEFAULT ? defaultCForSql(binding.sqlType) : binding.cType;
}

// Gives 0 for a type that is not in the table, the piecewise ones included. Each fixed-size type
// that ReadParameter reads needs a row: without one its length check compares with 0 and lets a
// short value through, to be read past its end.
std::size_t FixedSizeOf(SQLSMALLINT cType) {
  struct FixedSize {
    SQLSMALLINT cType;
    std::size_t bytes;
  };
  static constexpr FixedSize kSizes[] = {
      {SQL_C_BIT, 1},
      {SQL_C_TINYINT, 1},
      {SQL_C_STINYINT, 1},
      {SQL_C_UTINYINT, 1},
      {SQL_C_SHORT, sizeof(SQLSMALLINT)},
      {SQL_C_SSHORT, sizeof(SQLSMALLINT)},
      {SQL_C_USHORT, sizeof(SQLUSMALLINT)},
      {SQL_C_LONG, sizeof(SQLINTEGER)},
      {SQL_C_SLONG, sizeof(SQLINTEGER)},
      {SQL_C_ULONG, sizeof(SQLUINTEGER)},
      {SQL_C_SBIGINT, sizeof(SQLBIGINT)},
      {SQL_C_UBIGINT, sizeof(SQLUBIGINT)},
      {SQL_C_FLOAT, sizeof(SQLREAL)},
      {SQL_C_DOUBLE, sizeof(SQLDOUBLE)},
      {SQL_C_NUMERIC, sizeof(SQL_NUMERIC_STRUCT)},
      {SQL_C_TYPE_DATE, sizeof(SQL_DATE_STRUCT)},
      {SQL_C_DATE, sizeof(SQL_DATE_STRUCT)},
      {SQL_C_TYPE_TIMESTAMP, sizeof(SQL_TIMESTAMP_STRUCT)},
      {SQL_C_TIMESTAMP, sizeof(SQL_TIMESTAMP_STRUCT)},
  };
  for (const FixedSize& size : kSizes) {
    if (size.cType == cType) return size.bytes;
  }
  return 0;
}

// Takes one parameter in three steps: find the data, read it by C type into a Value, then convert
// it to suit the SQL type. A filled sent holds the data that came at execution and takes the place
// of the bound buffer.
Result<Value> ReadParameter(const ParameterBinding& binding, SQLLEN* bindOffset,
                            const std::optional<std::string>& sent) {
  // One byte offset moves the buffer and the indicator alike, so an application can point to
  // another set of values without binding again. Null pointers stay null, or adding the offset
  // would make them look bound.
  const SQLLEN shift = bindOffset != nullptr ? *bindOffset : 0;
  const char* base =
      binding.buffer != nullptr ? static_cast<const char*>(binding.buffer) + shift : nullptr;
  const SQLLEN* indicatorPointer =
      binding.indicator != nullptr ? reinterpret_cast<const SQLLEN*>(
                                         reinterpret_cast<const char*>(binding.indicator) + shift)
                                   : nullptr;
  const SQLLEN indicator = indicatorPointer != nullptr ? *indicatorPointer : SQL_NTS;
  // For a value sent at execution the indicator held the request to send it, not a length, so it
  // is not consulted.
  if (!sent && indicator == SQL_NULL_DATA) return Value(Null{});
  const SQLSMALLINT cType = CTypeOf(binding);
  if (!sent && base == nullptr) return invalid("Parameter buffer missing");
  // A value of a fixed-size type sent at execution arrived whole through SQLPutData: the bound
  // buffer is then only the application's token, which may be null, and is not read.
  if (sent && !IsPiecewise(cType)) {
    // The cases below read a whole number or struct from base, so fewer bytes than that must be
    // refused first. A type without a size passes here and is refused by the switch's default.
    if (sent->size() < FixedSizeOf(cType)) return invalid("Value sent at execution too short");
    base = sent->data();
  }

  Value value;
  switch (cType) {
    case SQL_C_CHAR:
      if (sent) {
        value = *sent;
      } else if (indicator == SQL_NTS) {
        value = std::string(base);
      } else {
        // A negative length is taken as 0; cast directly to size_t it would become enormous.
        value = std::string(base, static_cast<std::size_t>(std::max<SQLLEN>(indicator, 0)));
      }
      break;
    case SQL_C_WCHAR: {
      if (sent) {
        value = Utf16ToUtf8(reinterpret_cast<const SQLWCHAR*>(sent->data()), sent->size() / 2);
      } else {
        const auto* wide = reinterpret_cast<const SQLWCHAR*>(base);
        std::size_t units = 0;
        if (indicator == SQL_NTS) {
          while (wide[units] != 0) ++units;
        } else {
          // The indicator counts bytes, not characters: 10 means five units.
          units = static_cast<std::size_t>(std::max<SQLLEN>(indicator, 0)) / sizeof(SQLWCHAR);
        }
        value = Utf16ToUtf8(wide, units);
      }
      break;
    }
    case SQL_C_BINARY:
      if (sent) {
        value = Binary{*sent};
      } else {
        value = Binary{std::string(base, static_cast<std::size_t>(std::max<SQLLEN>(indicator, 0)))};
      }
      break;
    case SQL_C_BIT:
      value = *reinterpret_cast<const unsigned char*>(base) != 0;
      break;
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
      value = static_cast<std::int64_t>(*reinterpret_cast<const signed char*>(base));
      break;
    case SQL_C_UTINYINT:
      value = static_cast<std::int64_t>(*reinterpret_cast<const unsigned char*>(base));
      break;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
      value = static_cast<std::int64_t>(*reinterpret_cast<const SQLSMALLINT*>(base));
      break;
    case SQL_C_USHORT:
      value = static_cast<std::int64_t>(*reinterpret_cast<const SQLUSMALLINT*>(base));
      break;
    case SQL_C_LONG:
    case SQL_C_SLONG:
      value = static_cast<std::int64_t>(*reinterpret_cast<const SQLINTEGER*>(base));
      break;
    case SQL_C_ULONG:
      value = static_cast<std::int64_t>(*reinterpret_cast<const SQLUINTEGER*>(base));
      break;
    case SQL_C_SBIGINT:
      value = static_cast<std::int64_t>(*reinterpret_cast<const SQLBIGINT*>(base));
      break;
    case SQL_C_UBIGINT: {
      const auto big = *reinterpret_cast<const SQLUBIGINT*>(base);
      // Value has no unsigned kind, so anything above 2^63 - 1 goes on as a double, which may
      // round it.
      if (big > static_cast<SQLUBIGINT>(std::numeric_limits<std::int64_t>::max())) {
        value = static_cast<double>(big);
      } else {
        value = static_cast<std::int64_t>(big);
      }
      break;
    }
    case SQL_C_FLOAT:
      value = static_cast<double>(*reinterpret_cast<const SQLREAL*>(base));
      break;
    case SQL_C_DOUBLE:
      value = *reinterpret_cast<const SQLDOUBLE*>(base);
      break;
    case SQL_C_NUMERIC: {
      // The exact decimal: a 128-bit little-endian mantissa scaled by 10^-scale.
      const auto* numeric = reinterpret_cast<const SQL_NUMERIC_STRUCT*>(base);
      // Wider than bytes because a step of the division reaches 9 * 256 + 255 = 2559.
      std::array<unsigned, SQL_MAX_NUMERIC_LEN> mantissa{};
      for (int i = 0; i < SQL_MAX_NUMERIC_LEN; ++i) mantissa[i] = numeric->val[i];
      std::string digits;
      bool more = true;
      // Take val[0] = 210 and val[1] = 4, which is 1234. The first pass carries 4 down from the
      // high byte, and 4 * 256 + 210 = 1234 leaves 123 and the digit 4. Three more passes give 3,
      // 2 and 1, each put in front. A zero mantissa still makes one pass and gives "0".
      while (more) {  // divide by ten, most significant byte first; the remainder is a digit
        unsigned remainder = 0;
        more = false;
        for (int i = SQL_MAX_NUMERIC_LEN - 1; i >= 0; --i) {
          const unsigned current = remainder * 256 + mantissa[i];
          mantissa[i] = current / 10;
          remainder = current % 10;
          more = more || mantissa[i] != 0;
        }
        digits.insert(digits.begin(), static_cast<char>('0' + remainder));
      }
      // ODBC marks a negative number with sign 0. The scale becomes an exponent, so 1234 with
      // scale 2 is "1234e-2" and no digit is lost to a double.
      value = std::string(numeric->sign == 0 ? "-" : "") + digits + "e" +
              std::to_string(-static_cast<int>(numeric->scale));
      break;
    }
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE: {
      const auto* d = reinterpret_cast<const SQL_DATE_STRUCT*>(base);
      Date date{d->year, d->month, d->day};
      if (!IsValidDate(date)) return invalid("Invalid date in parameter");
      value = date;
      break;
    }
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP: {
      const auto* t = reinterpret_cast<const SQL_TIMESTAMP_STRUCT*>(base);
      // ODBC's fraction is in nanoseconds and a Timestamp keeps milliseconds: 123456789 becomes
      // 123, the rest being cut off.
      Timestamp stamp{{t->year, t->month, t->day},
                      t->hour,
                      t->minute,
                      t->second,
                      static_cast<int>(t->fraction / 1000000)};
      if (!IsValidTimestamp(stamp)) return invalid("Invalid timestamp in parameter");
      value = stamp;
      break;
    }
    default:
      return Error(ErrorKind::kNotSupported,
                   "Parameters of C type " + std::to_string(cType) + " are");
  }

  // What the SQL type says the value is.
  if (const auto* text = std::get_if<std::string>(&value)) {
    if (binding.sqlType == SQL_TYPE_DATE || binding.sqlType == SQL_DATE) {
      auto date = ParseDateText(*text);
      if (!date) return invalid("Invalid date text '" + *text + "'");
      return Value(*date);
    }
    if (binding.sqlType == SQL_TYPE_TIMESTAMP || binding.sqlType == SQL_TIMESTAMP) {
      if (auto stamp = ParseTimestampText(*text)) return Value(*stamp);
      // A plain date is accepted for a timestamp and means midnight.
      if (auto date = ParseDateText(*text)) return Value(Timestamp{*date, 0, 0, 0, 0});
      return invalid("Invalid datetime text '" + *text + "'");
    }
    if (binding.sqlType == SQL_DECIMAL || binding.sqlType == SQL_NUMERIC) {
      // Kept as decimal text: N and Y fields store it digit for digit, with no double between.
      if (!ParseDecimalText(*text)) return invalid("Invalid number text '" + *text + "'");
      return value;
    }
    if (isNumericSqlType(binding.sqlType)) {
      auto number = ParseNumberText(*text);
      if (!number) return invalid("Invalid number text '" + *text + "'");
      // Whole numbers become integers only below 9.0e15, just under 2^53, where a double still
      // holds each of them exactly. So 12 goes on as an integer, while 12.5 stays a double even
      // for an integer type.
      if (isIntegerSqlType(binding.sqlType) && std::trunc(*number) == *number &&
          std::fabs(*number) < 9.0e15) {
        return Value(static_cast<std::int64_t>(*number));
      }
      return Value(*number);
    }
    if (binding.sqlType == SQL_BIT) {
      if (*text == "1" || *text == "0") return Value(*text == "1");
      return invalid("Invalid logical text '" + *text + "'");
    }
  }
  // Other values that are not text keep the kind their C type gave them; only a timestamp meant
  // for a date is cut to its date.
  if (const auto* stamp = std::get_if<Timestamp>(&value);
      stamp != nullptr && (binding.sqlType == SQL_TYPE_DATE || binding.sqlType == SQL_DATE)) {
    return Value(stamp->date);
  }
  return value;
}

// Writes one value for the application. buffer may be null, and the indicator is still set; the
// indicator may be null unless the value is. offset counts only for text and binary, where passing
// in consumed from the last call continues the value.
Delivery Deliver(const Value& value, const sql::ColumnInfo& info, SQLSMALLINT cType,
                 SQLPOINTER buffer, SQLLEN bufferLength, SQLLEN* indicator, std::size_t offset) {
  // A null is told only through the indicator, so without one the application could not notice it
  // and the call fails; the buffer is left alone.
  if (IsNull(value)) {
    if (indicator == nullptr) {
      return failure("22002", "Indicator variable required but not supplied");
    }
    *indicator = SQL_NULL_DATA;
    return {};
  }
  switch (cType) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR:
    case SQL_C_BINARY: {
      std::string bytes;
      // Binary takes the bytes as they are, and only from binary or text values; a number or a
      // date is refused.
      if (cType == SQL_C_BINARY) {
        if (const auto* b = std::get_if<Binary>(&value)) {
          bytes = b->bytes;
        } else if (const auto* s = std::get_if<std::string>(&value)) {
          bytes = *s;
        } else {
          return failure("07006", "Restricted data type attribute violation");
        }
      } else {
        bytes = textOf(value, info);
        if (cType == SQL_C_WCHAR) {
          const std::u16string wide = Utf8ToUtf16(bytes);
          bytes.assign(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
        }
      }
      Delivery out;
      // The full form is built again at each call and offset skips what was given before. Clamping
      // keeps the subtraction below from wrapping when offset is past the end.
      offset = std::min(offset, bytes.size());
      const std::size_t remaining = bytes.size() - offset;
      const std::size_t terminator = cType == SQL_C_CHAR ? 1 : cType == SQL_C_WCHAR ? 2 : 0;
      // What is left before this copy, in bytes and without the terminator, so a truncated call
      // tells how much there was to fetch.
      if (indicator != nullptr) *indicator = static_cast<SQLLEN>(remaining);
      std::size_t copied = remaining;
      if (buffer != nullptr) {
        // Leaves space for the terminator. For wide text a capacity of 11 gives 9 bytes, cut to 8
        // below so that no UTF-16 unit is split; of 12 bytes remaining, 8 are copied and whole is
        // false.
        const std::size_t room = bufferLength > static_cast<SQLLEN>(terminator)
                                     ? static_cast<std::size_t>(bufferLength) - terminator
                                     : 0;
        copied = std::min(remaining, room);
        if (cType == SQL_C_WCHAR) copied -= copied % 2;
        std::memcpy(buffer, bytes.data() + offset, copied);
        // A buffer too small even for the terminator gets none, so a capacity of 0 writes no byte.
        if (terminator > 0 &&
            static_cast<std::size_t>(std::max<SQLLEN>(bufferLength, 0)) >= copied + terminator) {
          std::memset(static_cast<char*>(buffer) + copied, 0, terminator);
        }
      }
      out.consumed = offset + copied;
      out.whole = copied == remaining;
      if (!out.whole) {
        out.code = SQL_SUCCESS_WITH_INFO;
        out.state = "01004";
        out.message = "String data, right truncated";
      }
      return out;
    }
    case SQL_C_BIT: {
      bool isInteger = false;
      std::int64_t integer = 0;
      auto number = numberOf(value, isInteger, integer);
      if (!number) return notANumber();
      // Only exactly 0 and 1 fit a bit; 0.5 and 2 are both refused.
      if (*number != 0 && *number != 1) return failure("22003", "Numeric value out of range");
      const unsigned char bit = *number == 1 ? 1 : 0;
      if (buffer != nullptr) std::memcpy(buffer, &bit, 1);
      if (indicator != nullptr) *indicator = 1;
      return {};
    }
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
      return storeInteger<signed char>(value, buffer, indicator);
    case SQL_C_UTINYINT:
      return storeInteger<unsigned char>(value, buffer, indicator);
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
      return storeInteger<SQLSMALLINT>(value, buffer, indicator);
    case SQL_C_USHORT:
      return storeInteger<SQLUSMALLINT>(value, buffer, indicator);
    case SQL_C_LONG:
    case SQL_C_SLONG:
      return storeInteger<SQLINTEGER>(value, buffer, indicator);
    case SQL_C_ULONG:
      return storeInteger<SQLUINTEGER>(value, buffer, indicator);
    case SQL_C_SBIGINT:
      return storeInteger<SQLBIGINT>(value, buffer, indicator);
    case SQL_C_UBIGINT:
      return storeInteger<SQLUBIGINT>(value, buffer, indicator);
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE: {
      bool isInteger = false;
      std::int64_t integer = 0;
      auto number = numberOf(value, isInteger, integer);
      if (!number) return notANumber();
      if (cType == SQL_C_FLOAT) {
        const auto single = static_cast<SQLREAL>(*number);
        if (buffer != nullptr) std::memcpy(buffer, &single, sizeof single);
        if (indicator != nullptr) *indicator = sizeof single;
      } else {
        const SQLDOUBLE d = *number;
        if (buffer != nullptr) std::memcpy(buffer, &d, sizeof d);
        if (indicator != nullptr) *indicator = sizeof d;
      }
      return {};
    }
    case SQL_C_NUMERIC: {
      bool isInteger = false;
      std::int64_t integer = 0;
      auto number = numberOf(value, isInteger, integer);
      if (!number) return notANumber();
      SQL_NUMERIC_STRUCT numeric{};
      numeric.precision = static_cast<SQLCHAR>(std::max<std::uint32_t>(info.size, 1));
      numeric.scale = static_cast<SQLSCHAR>(info.decimals);
      numeric.sign = *number < 0 ? 0 : 1;
      // The sign is kept apart, so only the magnitude is scaled to a whole number: -12.34 with two
      // decimals gives sign 0 and 1234.
      long double scaled =
          std::round(std::fabs(static_cast<long double>(*number)) * std::pow(10.0L, info.decimals));
      // Peels off bytes from the lowest up: 1234 gives 210 in val[0] and then 4 in val[1]. Bytes
      // not reached stay zero from the initialisation.
      for (int i = 0; i < SQL_MAX_NUMERIC_LEN && scaled >= 1; ++i) {
        const long double next = std::floor(scaled / 256);
        numeric.val[i] = static_cast<SQLCHAR>(scaled - next * 256);
        scaled = next;
      }
      if (buffer != nullptr) std::memcpy(buffer, &numeric, sizeof numeric);
      if (indicator != nullptr) *indicator = sizeof numeric;
      return {};
    }
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE: {
      auto date = dateOf(value);
      if (!date) return failure("07006", "Restricted data type attribute violation");
      SQL_DATE_STRUCT d{static_cast<SQLSMALLINT>(date->year),
                        static_cast<SQLUSMALLINT>(date->month),
                        static_cast<SQLUSMALLINT>(date->day)};
      if (buffer != nullptr) std::memcpy(buffer, &d, sizeof d);
      if (indicator != nullptr) *indicator = sizeof d;
      Delivery out;
      // The date is still delivered, but losing a time of day is reported as 01S07; a timestamp at
      // midnight loses nothing.
      if (const auto* t = std::get_if<Timestamp>(&value);
          t != nullptr && (t->hour != 0 || t->minute != 0 || t->second != 0)) {
        out.code = SQL_SUCCESS_WITH_INFO;
        out.state = "01S07";
        out.message = "Fractional truncation";
      }
      return out;
    }
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP: {
      auto stamp = TimestampOf(value);
      if (!stamp) return failure("07006", "Restricted data type attribute violation");
      SQL_TIMESTAMP_STRUCT t{};
      t.year = static_cast<SQLSMALLINT>(stamp->date.year);
      t.month = static_cast<SQLUSMALLINT>(stamp->date.month);
      t.day = static_cast<SQLUSMALLINT>(stamp->date.day);
      t.hour = static_cast<SQLUSMALLINT>(stamp->hour);
      t.minute = static_cast<SQLUSMALLINT>(stamp->minute);
      t.second = static_cast<SQLUSMALLINT>(stamp->second);
      // Milliseconds to nanoseconds: 250 becomes 250000000.
      t.fraction = static_cast<SQLUINTEGER>(stamp->millisecond) * 1000000u;
      if (buffer != nullptr) std::memcpy(buffer, &t, sizeof t);
      if (indicator != nullptr) *indicator = sizeof t;
      return {};
    }
    case SQL_C_TYPE_TIME:
    case SQL_C_TIME: {
      auto stamp = TimestampOf(value);
      // A date is refused even if TimestampOf makes a stamp of it, because it has no time of day
      // to give.
      if (!stamp || std::holds_alternative<Date>(value)) {
        return failure("07006", "Restricted data type attribute violation");
      }
      SQL_TIME_STRUCT t{static_cast<SQLUSMALLINT>(stamp->hour),
                        static_cast<SQLUSMALLINT>(stamp->minute),
                        static_cast<SQLUSMALLINT>(stamp->second)};
      if (buffer != nullptr) std::memcpy(buffer, &t, sizeof t);
      if (indicator != nullptr) *indicator = sizeof t;
      return {};
    }
    default:
      return failure("07006", "Restricted data type attribute violation (C type " +
                                  std::to_string(cType) + ")");
  }
}

}  // namespace qivo::dbf::driver

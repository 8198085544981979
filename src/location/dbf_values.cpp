/*
 * Turns the text of event attributes into typed parameters for DBF columns, and checks the table
 * names and expressions that go into statements as bare text. Conversion is driven by the column
 * type found in the schema map: the type picks one strict reader, which takes the whole text or
 * returns an error. An index expression on a single column goes through the same path as an
 * attribute, so both give the same typed value. The only state is the schema map pointer, which is
 * read and never changed. The name checks stand apart: no conversion here calls them.
 */
#include "location/dbf_values.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

namespace qivo::location {
namespace {

using utils::Error;
using utils::Result;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isNameChar(char c) {
  return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool isName(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), isNameChar);
}

// The cast to unsigned char matters: tolower is undefined for the negative values a plain char can
// hold, such as the bytes of accented letters.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The wording follows the errors of Go's strconv package; `reader` is the function name shown in
// it.
Error syntaxError(std::string_view reader, std::string_view text) {
  return Error(fmt::format("strconv.{}: parsing \"{}\": invalid syntax", reader, text));
}

Error rangeError(std::string_view reader, std::string_view text) {
  return Error(fmt::format("strconv.{}: parsing \"{}\": value out of range", reader, text));
}

// A decimal floating-point number in the usual notation, whole text: optional sign, digits,
// optional fraction and exponent, or the words for infinity and not-a-number.
Result<double> parseFloat(std::string_view text) {
  std::string_view digits = text;
  // from_chars does not accept a leading plus, so it is dropped here. The second check refuses
  // "+-5", which would otherwise read as -5.
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.starts_with('-')) return syntaxError("ParseFloat", text);
  }
  // from_chars also reads "nan(chars)"; the reader takes only the bare word.
  if (digits.empty() || digits.find('(') != std::string_view::npos) {
    return syntaxError("ParseFloat", text);
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                         std::chars_format::general);
  if (ec == std::errc::result_out_of_range) return rangeError("ParseFloat", text);
  // from_chars stops quietly at the first character it cannot use, so "12abc" would give 12
  // without the check on `end`.
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return syntaxError("ParseFloat", text);
  }
  return value;
}

// A decimal integer with an optional sign within the 32-bit signed range.
Result<std::int64_t> parseInt32(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit)) {
    return syntaxError("ParseInt", text);
  }
  std::int64_t value = 0;
  // One above the largest positive value, so that the digits of -2147483648 pass the loop before
  // the sign is applied. Checking after each digit also keeps `value` far from overflowing 64
  // bits, however long the text.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  for (const char c : digits) {
    value = value * 10 + (c - '0');
    if (value > kLimit) return rangeError("ParseInt", text);
  }
  if (negative) value = -value;
  // Catches the one value the loop lets through without a minus sign: 2147483648.
  if (value > std::numeric_limits<std::int32_t>::max()) return rangeError("ParseInt", text);
  return value;
}

// Only these exact spellings count; "tRUE", "yes" and empty text are errors.
Result<bool> parseBool(std::string_view text) {
  for (const std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (const std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return syntaxError("ParseBool", text);
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// yyyymmdd of a real day, as the date escape of the ODBC layer.
Result<std::string> parseDate(std::string_view text) {
  // Must come first: the fixed positions read below rely on exactly eight digits.
  if (text.size() != 8 || !std::all_of(text.begin(), text.end(), isDigit)) {
    return Error(fmt::format(
        "parsing time \"{}\" as \"20060102\": cannot parse \"{}\" as \"20060102\"", text, text));
  }
  const auto number = [&](std::size_t at, std::size_t length) {
    int n = 0;
    for (std::size_t i = at; i < at + length; ++i) n = n * 10 + (text[i] - '0');
    return n;
  };
  const int year = number(0, 4);
  const int month = number(4, 2);
  const int day = number(6, 2);
  if (month < 1 || month > 12) {
    return Error(fmt::format("parsing time \"{}\": month out of range", text));
  }
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is already known to be 1 to 12, so the index is in range. 20240229 passes with 28 +
  // 1 days, while 20230229 is refused.
  const int last = kDays[month - 1] + (month == 2 && isLeapYear(year) ? 1 : 0);
  if (day < 1 || day > last) {
    return Error(fmt::format("parsing time \"{}\": day out of range", text));
  }
  return fmt::format("{{d '{}-{}-{}'}}", text.substr(0, 4), text.substr(4, 2), text.substr(6, 2));
}

// Characters of a UTF-8 text (its lead bytes).
std::size_t characters(std::string_view text) {
  // Bytes of the form 10xxxxxx continue a character and are not counted, so a two-byte "ñ" counts
  // as one.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

// Width is in characters, not bytes: "7" at width 3 gets two blanks. Testing width <= 0 first
// keeps a negative width from becoming a huge unsigned number.
std::string PadDbfLeft(std::string_view text, int width) {
  const std::size_t length = characters(text);
  if (width <= 0 || length >= static_cast<std::size_t>(width)) return std::string(text);
  return std::string(static_cast<std::size_t>(width) - length, ' ') + std::string(text);
}

utils::Status CheckDbfTableName(std::string_view table) {
  if (isName(table)) return {};
  return Error(fmt::format(
      "El nombre de tabla '{}' no es valido para las tablas DBF: solo se aceptan letras, digitos "
      "y guion bajo",
      table));
}

// Checks each piece between plus signs as a name, so an empty expression or an empty piece is
// refused.
utils::Status CheckDbfExpression(std::string_view table, std::string_view expression) {
  bool valid = !expression.empty();
  // The <= is needed for a trailing plus: in "A+" the second round starts at 2, the size, finds an
  // empty piece and refuses it. For "A+B" the last round leaves start at 4 and the loop ends.
  for (std::size_t start = 0; valid && start <= expression.size();) {
    const std::size_t plus = std::min(expression.find('+', start), expression.size());
    valid = isName(expression.substr(start, plus - start));
    start = plus + 1;
  }
  if (valid) return {};
  return Error(fmt::format(
      "La expresion dbf '{}' de la tabla '{}' no es valida: solo se aceptan nombres de columna "
      "(letras, digitos y guion bajo) unidos por '+'",
      expression, table));
}

const dbschema::Column* DbfValues::findColumn(const std::string& table,
                                              const std::string& column) const {
  return mapTables_ == nullptr ? nullptr : dbschema::FindColumn(*mapTables_, table, column);
}

Result<DbfValue> DbfValues::Of(const XmlAttr& attr, const std::string& table) const {
  const std::string& name = attr.Name.Local;
  const dbschema::Column* column = findColumn(table, name);
  if (column == nullptr) {
    // NotInSchema needs a map to build its error, so an empty one serves when no schema was given.
    static const dbschema::MapTables kNoSchema;
    return dbschema::NotInSchema(mapTables_ != nullptr ? *mapTables_ : kNoSchema, table, name);
  }
  const std::string& value = attr.Value;
  const std::string& type = column->Type;
  if (type == "date") {
    // Dates are the only typed columns where empty text has a value; the number and boolean
    // readers refuse it.
    if (value.empty()) return DbfValue(std::string(kEmptyDbfDate));
    auto date = parseDate(value);
    if (!date) return date.error();
    return DbfValue(std::move(*date));
  }
  if (type == "int" || type == "decimal") {
    auto number = parseFloat(value);
    if (!number) return number.error();
    return DbfValue(*number);
  }
  if (type == "tinyint") {
    auto number = parseInt32(value);
    if (!number) return number.error();
    return DbfValue(*number);
  }
  if (type == "boolean") {
    auto flag = parseBool(value);
    if (!flag) return flag.error();
    return DbfValue(*flag);
  }
  // Reached only by types not handled above, which stay text.
  if (column->Ralign) return DbfValue(PadDbfLeft(value, column->Len));
  return DbfValue(value);
}

Result<DbfValue> DbfValues::FromExpression(const std::string& table, const std::string& expression,
                                           const std::string& valueExpression) const {
  // Here the expression is ignored, and text that does not read as a number becomes 0.0 instead of
  // an error.
  if (table == "promo") {
    auto number = parseFloat(valueExpression);
    return DbfValue(number ? *number : 0.0);
  }
  // Several columns: the value already is the concatenation of their padded values.
  if (expression.find('+') != std::string::npos) return DbfValue(valueExpression);
  // The column name is lowered before the lookup, so "NUMART" is looked up as "numart"; the table
  // name is passed as given.
  return Of(XmlAttr{XmlName{"", lower(expression)}, valueExpression}, table);
}

}  // namespace qivo::location

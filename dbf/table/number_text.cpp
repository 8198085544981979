/*
 * Turns numbers into fixed-decimal text and reads them back, both for exact decimals and for
 * doubles. Either kind of number is first cut to a string of digits counting units of
 * 10^-decimals, rounded on the first digit dropped; placePoint then sets the point and sign, and
 * padded fits the result to a field width. Exact decimals come from ParseDecimalText and never
 * pass through a double. Failure is an empty optional, or an empty string from FixedText. The
 * functions share no state.
 */
#include "dbf/table/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qivo::dbf {
namespace {

// Strips spaces and NUL bytes from both ends, so a field filled with either counts as blank. Tabs
// and other white space stay and make the parsers fail.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\0')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
  return text;
}

// Adds one to a string of decimal digits.
void increment(std::string& digits) {
  // Carries from the last digit: "199" becomes "200". When no digit stops the carry, the string
  // grows by one: "99" becomes "100", and an empty string becomes "1", which FixedText relies on.
  for (auto i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return;
    }
    digits[i] = '0';
  }
  digits.insert(digits.begin(), '1');
}

// `units` is the value in units of 10^-decimals.
std::string placePoint(std::string units, int decimals, bool negative) {
  const auto first = units.find_first_not_of('0');
  units = first == std::string::npos ? "" : units.substr(first);
  const bool zero = units.empty();
  // Keeps at least one digit before the point: 5 units at 2 decimals become "005", then "0.05".
  if (units.size() < static_cast<std::size_t>(decimals) + 1) {
    units.insert(0, static_cast<std::size_t>(decimals) + 1 - units.size(), '0');
  }
  // A value rounded to nothing loses its minus: -0.001 at 2 decimals gives "0.00".
  std::string text = negative && !zero ? "-" : "";
  text += units.substr(0, units.size() - decimals);
  if (decimals > 0) text += "." + units.substr(units.size() - decimals);
  return text;
}

// Empty text is refused as well as text that is too long: it is what FixedText returns for
// infinity and NaN.
std::optional<std::string> padded(std::string text, int width) {
  if (text.empty() || text.size() > static_cast<std::size_t>(width)) return std::nullopt;
  text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
  return text;
}

// The number in units of 10^-decimals, rounded half away from zero, as decimal digits; nothing
// when it has more digits than any field could hold.
std::optional<std::string> unitsOf(const DecimalDigits& number, int decimals) {
  constexpr int kMostDigits = 400;
  const long shift = static_cast<long>(number.exponent) + decimals;
  if (shift >= 0) {
    // Checked before the zeros are built, so a text like "1e999999" does not allocate a huge
    // string.
    if (shift + static_cast<long>(number.digits.size()) > kMostDigits) return std::nullopt;
    return number.digits + std::string(static_cast<std::size_t>(shift), '0');
  }
  const auto dropped = static_cast<std::size_t>(-shift);
  // With more places dropped than there are digits, the value is below a tenth of a unit and
  // cannot round up. With equally many, the first digit still decides: 0.005 at 2 decimals gives 1
  // unit.
  if (dropped > number.digits.size()) return std::string("0");
  std::string units = number.digits.substr(0, number.digits.size() - dropped);
  const bool roundUp = number.digits[number.digits.size() - dropped] >= '5';
  if (units.empty()) units = "0";
  if (roundUp) increment(units);
  return units;
}

}  // namespace

// Collects the digits without the point and counts those after it, so "-3.50" becomes digits "350"
// with exponent -2. ".5" and "5." both pass, since one digit on either side is enough.
std::optional<DecimalDigits> ParseDecimalText(std::string_view text) {
  text = trimmed(text);
  DecimalDigits number;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) number.negative = text[i++] == '-';
  bool point = false;
  int fraction = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      number.digits += c;
      if (point) ++fraction;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (number.digits.empty()) return std::nullopt;
  long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
    const std::size_t first = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      if (i - first >= 6) return std::nullopt;  // beyond any field either way
      exponent = exponent * 10 + (text[i] - '0');
    }
    if (i == first) return std::nullopt;
    if (negativeExponent) exponent = -exponent;
  }
  // Catches whatever stopped the scan early, such as a second point or an inner space.
  if (i != text.size()) return std::nullopt;
  const auto significant = number.digits.find_first_not_of('0');
  number.digits = significant == std::string::npos ? "0" : number.digits.substr(significant);
  number.exponent = static_cast<int>(exponent) - fraction;
  return number;
}

std::optional<std::string> NumericFieldText(const DecimalDigits& number, int width, int decimals) {
  auto units = unitsOf(number, decimals);
  if (!units) return std::nullopt;
  return padded(placePoint(*units, decimals, number.negative), width);
}

std::optional<std::int64_t> CurrencyUnits(const DecimalDigits& number) {
  auto units = unitsOf(number, 4);
  if (!units) return std::nullopt;
  const auto first = units->find_first_not_of('0');
  const std::string digits = first == std::string::npos ? "0" : units->substr(first);
  std::uint64_t magnitude = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // Digits too many for 64 unsigned bits end here as a from_chars error; the check below narrows
  // the range to the signed one.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  constexpr std::uint64_t kLargest = 9223372036854775807ULL;
  // The negative side reaches one unit further, and subtracting from an unsigned 0 yields that
  // smallest value without signed overflow.
  if (magnitude > kLargest + (number.negative ? 1 : 0)) return std::nullopt;
  if (!number.negative) return static_cast<std::int64_t>(magnitude);
  return static_cast<std::int64_t>(0 - magnitude);
}

std::string FixedText(double value, int decimals) {
  if (!std::isfinite(value)) return {};
  const bool negative = std::signbit(value);
  const double magnitude = std::fabs(value);
  if (magnitude == 0) return placePoint("0", decimals, false);
  char buffer[40];
  // This first rounding to 15 digits hides the binary error: 1.005, stored slightly low, prints as
  // 1.00500000000000e+00. At 2 decimals keep is 3, so "100" is kept and the next digit, 5, rounds
  // it to "101", giving "1.01".
  std::snprintf(buffer, sizeof buffer, "%.14e", magnitude);
  std::string significant(1, buffer[0]);
  significant.append(buffer + 2, 14);
  const int exponent = std::atoi(std::strchr(buffer, 'e') + 1);
  // Digit i weighs 10^(exponent - i); keep those weighing at least 10^-decimals.
  const int keep = exponent + 1 + decimals;
  std::string units;
  bool roundUp = false;
  if (keep <= 0) {
    // At keep 0 the first digit sits just below the last decimal: 0.007 at 2 decimals rounds up to
    // 0.01, while 0.0007 has keep -1 and gives 0.00.
    roundUp = keep == 0 && significant[0] >= '5';
  } else if (keep >= static_cast<int>(significant.size())) {
    units = significant + std::string(static_cast<std::size_t>(keep) - significant.size(), '0');
  } else {
    units = significant.substr(0, static_cast<std::size_t>(keep));
    roundUp = significant[static_cast<std::size_t>(keep)] >= '5';
  }
  if (roundUp) increment(units);
  if (units.empty()) units = "0";
  return placePoint(units, decimals, negative);
}

std::string FixedText(std::int64_t value, int decimals) {
  std::string text = std::to_string(value);
  if (decimals > 0) text += "." + std::string(static_cast<std::size_t>(decimals), '0');
  return text;
}

std::optional<std::string> NumericFieldText(double value, int width, int decimals) {
  return padded(FixedText(value, decimals), width);
}

std::optional<std::string> NumericFieldText(std::int64_t value, int width, int decimals) {
  return padded(FixedText(value, decimals), width);
}

std::optional<double> ParseNumberText(std::string_view text) {
  text = trimmed(text);
  // from_chars takes a leading minus but no plus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up, and the finite check turns away "inf" and "nan", which
  // from_chars accepts.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<double> ParseNumericField(std::string_view text) {
  // Blank is tested here because ParseNumberText returns nothing for it.
  if (trimmed(text).empty()) return 0.0;
  return ParseNumberText(text);
}

// Leaves the point to placePoint, so -5 gives "-0.0005".
std::string CurrencyText(std::int64_t tenThousandths) {
  const bool negative = tenThousandths < 0;
  // Work on the unsigned magnitude: the smallest int64 has no positive counterpart.
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(tenThousandths)
                                           : static_cast<std::uint64_t>(tenThousandths);
  return placePoint(std::to_string(magnitude), 4, negative);
}

}  // namespace qivo::dbf

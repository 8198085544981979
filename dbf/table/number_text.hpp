#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qivo::dbf {

// `value` written with exactly `decimals` decimals, rounded half away from zero at the 15
// significant digits a double carries (1.005 gives "1.01", as FoxPro shows it); no padding.
std::string FixedText(double value, int decimals);
// The same for an integer (exact whatever its size).
std::string FixedText(std::int64_t value, int decimals);

// The text of an N or F field: right aligned in `width`; nothing when it does not fit.
std::optional<std::string> NumericFieldText(double value, int width, int decimals);
std::optional<std::string> NumericFieldText(std::int64_t value, int width, int decimals);

// The number of an N or F field's text; blank gives 0, anything not a number gives nothing.
std::optional<double> ParseNumericField(std::string_view text);

// A decimal number written as text ("12", "-3.5", "1e3"), nothing when it is not one.
std::optional<double> ParseNumberText(std::string_view text);

// A decimal number read from text without rounding: value = digits x 10^exponent.
struct DecimalDigits {
  bool negative = false;
  std::string digits;  // at least one
  int exponent = 0;
};
// "12", "-3.50", "1e3", " +7 " read exactly; nothing when the text is not a decimal number.
std::optional<DecimalDigits> ParseDecimalText(std::string_view text);

// The text of an N or F field for an exact decimal, rounded half away from zero to `decimals`
// digit by digit (no double in between); nothing when it does not fit `width`.
std::optional<std::string> NumericFieldText(const DecimalDigits& number, int width, int decimals);

// A decimal as FoxPro's currency: ten-thousandths, rounded half away from zero; nothing outside
// -922337203685477.5808 .. 922337203685477.5807.
std::optional<std::int64_t> CurrencyUnits(const DecimalDigits& number);

// "12.3400" for 123400 ten-thousandths.
std::string CurrencyText(std::int64_t tenThousandths);

}  // namespace qivo::dbf

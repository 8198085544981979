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

// "12.3400" for 123400 ten-thousandths.
std::string CurrencyText(std::int64_t tenThousandths);

}  // namespace qivo::dbf

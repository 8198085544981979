#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "dbf/table/date_time.hpp"

namespace qivo::dbf {

struct Null {
  friend bool operator==(Null, Null) { return true; }
};

// FoxPro's Currency: an integer count of ten-thousandths.
struct Currency {
  std::int64_t tenThousandths = 0;
  friend bool operator==(Currency, Currency) = default;
};

// Bytes that are not text: binary fields and the ones flagged NOCPTRANS.
struct Binary {
  std::string bytes;
  friend bool operator==(const Binary&, const Binary&) = default;
};

// One value of a field, of a parameter or of a result column. Text is UTF-8.
using Value =
    std::variant<Null, bool, std::int64_t, double, Currency, std::string, Binary, Date, Timestamp>;

inline bool IsNull(const Value& value) { return std::holds_alternative<Null>(value); }

// A number value as a double (Currency, integers, doubles); false for other kinds.
inline bool AsDouble(const Value& value, double& out) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) {
    out = static_cast<double>(*i);
  } else if (const auto* d = std::get_if<double>(&value)) {
    out = *d;
  } else if (const auto* c = std::get_if<Currency>(&value)) {
    out = static_cast<double>(c->tenThousandths) / 10000.0;
  } else {
    return false;
  }
  return true;
}

// A value as a date and time: a timestamp, a date at midnight, or the text of either; nothing
// for other kinds or other text.
std::optional<Timestamp> TimestampOf(const Value& value);

// The kind names used in messages: "character", "numeric", …
const char* KindName(const Value& value);

}  // namespace qivo::dbf

#include "sql/value.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <ostream>

#include "platform/local_offset.hpp"

namespace qivo::sql {
namespace {

using utils::Error;
using utils::Result;

// Merges the call operators of several lambdas into one overload set, so that std::visit picks the
// branch by the type held. Without the using declaration, the inherited operators would be
// ambiguous.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The names are looked up by variant index, so they must stay in the order of the alternatives of
// Value: a double has index 2 and gives "double".
const char* kindName(const Value& value) {
  static constexpr const char* kNames[] = {"NULL",  "int64", "double",  "bool",
                                           "bytes", "text",  "datetime"};
  return kNames[value.index()];
}

Error unsupported(const Value& value, std::string_view target) {
  return Error(fmt::format("converting {} to {} is unsupported", kindName(value), target));
}

Error unparsable(std::string_view text, std::string_view target) {
  return Error(fmt::format("converting \"{}\" to {}: invalid syntax", text, target));
}

// The whole of `text` read as a number of type T (named `target` in the error).
template <class T>
Result<T> parseWhole(const std::string& text, std::string_view target) {
  T out{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  if (ec == std::errc() && ptr == end && !text.empty()) return out;
  return unparsable(text, target);
}

// The text of a text or byte-sequence value; null for every other kind.
const std::string* textOf(const Value& value) {
  // The result points into the variant itself, so it is good only while that value lives and is
  // not reassigned.
  if (const auto* text = std::get_if<std::string>(&value)) return text;
  if (const auto* bytes = std::get_if<Bytes>(&value)) return &bytes->data;
  return nullptr;
}

std::string formatDateTime(const DateTime& t) {
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.year, t.month, t.day,
                                 t.hour, t.minute, t.second);
  // The fraction is padded to nine digits before its trailing zeros go: 50000000 ns becomes
  // "050000000", then ".05". Skipping zero also guarantees that the trimming loop meets a digit to
  // stop at.
  if (t.nanosecond != 0) {
    std::string digits = fmt::format("{:09}", t.nanosecond);
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  if (t.utcOffsetSeconds == 0) return text + "Z";
  // The sign is written separately, so the division works on the magnitude: -12600 seconds gives
  // 210 minutes and "-03:30".
  const int magnitude = std::abs(t.utcOffsetSeconds) / 60;
  return text + fmt::format("{}{:02}:{:02}", t.utcOffsetSeconds < 0 ? '-' : '+', magnitude / 60,
                            magnitude % 60);
}

}  // namespace

DateTime DateTime::InLocalZone(int year, int month, int day, int hour, int minute, int second,
                               int nanosecond) {
  return DateTime{
      .year = year,
      .month = month,
      .day = day,
      .hour = hour,
      .minute = minute,
      .second = second,
      .nanosecond = nanosecond,
      .utcOffsetSeconds = platform::LocalUtcOffset(year, month, day, hour, minute, second)};
}

DateTime DateTime::FromSystemTime(platform::SystemTime when) {
  const auto wholeSeconds = std::chrono::floor<std::chrono::seconds>(when);
  const platform::LocalTime t = platform::ToLocal(wholeSeconds);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(when - wholeSeconds);
  return DateTime{.year = t.year,
                  .month = t.month,
                  .day = t.day,
                  .hour = t.hour,
                  .minute = t.minute,
                  .second = t.second,
                  .nanosecond = static_cast<int>(nanos.count()),
                  .utcOffsetSeconds = t.utcOffsetSeconds};
}

Result<std::int64_t> AsInt64(const Value& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return *integer;
  if (const auto* real = std::get_if<double>(&value)) {
    // Only whole numbers inside the 64-bit range convert; 2^63 itself is out of range.
    if (std::trunc(*real) == *real && *real >= -9223372036854775808.0 &&
        *real < 9223372036854775808.0) {
      return static_cast<std::int64_t>(*real);
    }
    return Error(
        fmt::format("converting double {} to int64: value out of range or not whole", *real));
  }
  if (const std::string* text = textOf(value)) return parseWhole<std::int64_t>(*text, "int64");
  return unsupported(value, "int64");
}

Result<double> AsDouble(const Value& value) {
  if (const auto* real = std::get_if<double>(&value)) return *real;
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    return static_cast<double>(*integer);
  }
  if (const std::string* text = textOf(value)) return parseWhole<double>(*text, "double");
  return unsupported(value, "double");
}

Result<bool> AsBool(const Value& value) {
  if (const auto* flag = std::get_if<bool>(&value)) return *flag;
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    if (*integer == 0 || *integer == 1) return *integer == 1;
    return Error(fmt::format("converting int64 {} to bool: not 0 or 1", *integer));
  }
  if (const std::string* text = textOf(value)) {
    // Only these exact spellings match; "tRUE" or "yes" ends as a syntax error.
    for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"}) {
      if (*text == yes) return true;
    }
    for (const char* no : {"0", "f", "F", "FALSE", "false", "False"}) {
      if (*text == no) return false;
    }
    return unparsable(*text, "bool");
  }
  return unsupported(value, "bool");
}

Result<std::string> AsString(const Value& value) {
  // Each branch spells out its return type because std::visit needs the same one from all of them.
  return std::visit(
      Overloaded{
          [&](const Null&) -> Result<std::string> { return unsupported(value, "string"); },
          [](std::int64_t v) -> Result<std::string> { return std::to_string(v); },
          [](double v) -> Result<std::string> { return fmt::format("{}", v); },
          [](bool v) -> Result<std::string> { return std::string(v ? "true" : "false"); },
          [](const Bytes& v) -> Result<std::string> { return v.data; },
          [](const std::string& v) -> Result<std::string> { return v; },
          [](const DateTime& v) -> Result<std::string> { return formatDateTime(v); },
      },
      value);
}

// Unlike AsString this accepts NULL, and the quotes tell the text "12" from the integer 12.
std::string Describe(const Value& value) {
  return std::visit(Overloaded{
                        [](const Null&) { return std::string("NULL"); },
                        [](std::int64_t v) { return std::to_string(v); },
                        [](double v) { return fmt::format("{}", v); },
                        [](bool v) { return std::string(v ? "true" : "false"); },
                        [](const Bytes& v) { return fmt::format("Bytes(\"{}\")", v.data); },
                        [](const std::string& v) { return fmt::format("\"{}\"", v); },
                        [](const DateTime& v) { return "DateTime(" + formatDateTime(v) + ")"; },
                    },
                    value);
}

std::ostream& operator<<(std::ostream& out, const Bytes& value) { return out << Describe(value); }

std::ostream& operator<<(std::ostream& out, const DateTime& value) {
  return out << Describe(value);
}

}  // namespace qivo::sql

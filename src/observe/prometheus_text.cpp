/*
 * Builds the exposition text by appending to one string, text_. The order of calls is the order of
 * the text, so a caller starts a family and writes its samples before starting the next. Sample
 * and Histogram both end in line(), which escapes label values but takes the number already
 * formatted by FormatSampleValue.
 */
#include "observe/prometheus_text.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace qivo::observe {

std::string EscapeLabelValue(std::string_view value) {
  std::string escaped;
  escaped.reserve(value.size());
  for (const char c : value) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '"':
        escaped += "\\\"";
        break;
      case '\n':
        escaped += "\\n";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

namespace {

// HELP text escapes backslash and line feed only.
std::string escapeHelp(std::string_view help) {
  std::string escaped;
  for (const char c : help) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace

std::string FormatSampleValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // Counters and ids up to 2^53 are exact as doubles; print them without an exponent.
  if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0) {
    // The bound above also keeps the cast within the range of long long. 3.0 prints as "3".
    return fmt::format("{}", static_cast<long long>(value));
  }
  // Fractions, and whole numbers from 2^53 up, get the shortest digits that read back as the same
  // double, such as 0.25.
  return fmt::format("{}", value);
}

void PrometheusText::Family(std::string_view name, std::string_view help, std::string_view type) {
  text_ += fmt::format("# HELP {} {}\n# TYPE {} {}\n", name, escapeHelp(help), name, type);
}

void PrometheusText::line(std::string_view name, const Labels& labels, std::string_view value) {
  text_ += name;
  // Without labels the braces are left out too, giving "name value".
  if (!labels.empty()) {
    text_ += '{';
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (i > 0) text_ += ',';
      text_ += fmt::format("{}=\"{}\"", labels[i].first, EscapeLabelValue(labels[i].second));
    }
    text_ += '}';
  }
  text_ += ' ';
  text_ += value;
  text_ += '\n';
}

void PrometheusText::Sample(std::string_view name, const Labels& labels, double value) {
  line(name, labels, FormatSampleValue(value));
}

void PrometheusText::Histogram(std::string_view name, const Labels& labels,
                               const HistogramSnapshot& snapshot) {
  const std::string bucket = std::string(name) + "_bucket";
  std::uint64_t cumulative = 0;
  // Runs one step past the bounds: the last count holds what lies above them all and becomes the
  // "+Inf" bucket. Counts of 2, 3 and 1 come out as 2, 5 and 6.
  for (std::size_t i = 0; i <= kLatencyBounds.size(); ++i) {
    cumulative += snapshot.counts[i];
    // A fresh copy for each bucket, so "le" neither piles up nor reaches the _sum and _count
    // lines.
    Labels withBound = labels;
    withBound.emplace_back("le", i < kLatencyBounds.size()
                                     ? FormatSampleValue(kLatencyBounds[i])
                                     : FormatSampleValue(std::numeric_limits<double>::infinity()));
    line(bucket, withBound, FormatSampleValue(static_cast<double>(cumulative)));
  }
  line(std::string(name) + "_sum", labels, FormatSampleValue(snapshot.sumSeconds));
  line(std::string(name) + "_count", labels,
       FormatSampleValue(static_cast<double>(snapshot.count)));
}

}  // namespace qivo::observe

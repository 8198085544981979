#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "observe/histogram.hpp"

namespace qivo::observe {

using Labels = std::vector<std::pair<std::string, std::string>>;

// A label value as the text exposition format (version 0.0.4) writes it between double quotes:
// backslash, double quote and line feed escaped.
[[nodiscard]] std::string EscapeLabelValue(std::string_view value);
// A sample value: whole numbers without exponent or fraction, "+Inf", "-Inf", "NaN".
[[nodiscard]] std::string FormatSampleValue(double value);

// Writes the text exposition format: a family's HELP and TYPE lines, then its samples, each
// family once and whole.
class PrometheusText {
 public:
  // Starts a family; `type` is "counter", "gauge" or "histogram".
  void Family(std::string_view name, std::string_view help, std::string_view type);
  void Sample(std::string_view name, const Labels& labels, double value);
  // The samples of one histogram: cumulative `_bucket` lines ending with le="+Inf", `_sum` and
  // `_count`.
  void Histogram(std::string_view name, const Labels& labels, const HistogramSnapshot& snapshot);

  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  void line(std::string_view name, const Labels& labels, std::string_view value);

  std::string text_;
};

}  // namespace qivo::observe

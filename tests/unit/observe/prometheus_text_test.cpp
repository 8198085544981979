/*
 * Checks the Prometheus text output from single values up to whole histograms. EscapeLabelValue
 * and FormatSampleValue are tested alone first, then PrometheusText, which collects header and
 * sample lines in call order into one text. A Histogram is filled through Record and handed over
 * as a snapshot.
 */
#include "observe/prometheus_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qivo::observe {
namespace {

using namespace std::chrono_literals;

TEST(PrometheusText, LabelValuesAndSampleValuesAreWrittenAsTheFormatReadsThem) {
  struct Case {
    std::string value;
    std::string escaped;
  };
  // Only the backslash, the double quote and the newline change; in the raw string the newline has
  // become a backslash and the letter n. Tabs, braces, commas and UTF-8 bytes pass through.
  const Case labels[] = {
      {"abc_7", "abc_7"},
      {R"(a\b)", R"(a\\b)"},
      {R"(say "hi")", R"(say \"hi\")"},
      {"two\nlines", R"(two\nlines)"},
      {"tab\tand {braces}, commas=", "tab\tand {braces}, commas="},
      {"Ñandú \xe2\x80\xa6", "Ñandú \xe2\x80\xa6"},
  };
  for (const auto& c : labels) EXPECT_EQ(EscapeLabelValue(c.value), c.escaped) << c.value;

  struct Number {
    double value;
    const char* text;
  };
  const Number numbers[] = {
      {0, "0"},
      {42, "42"},
      {1781234567890, "1781234567890"},  // a timestamp in ms stays whole, no exponent
      {-3, "-3"},
      {0.0005, "0.0005"},
      {2.5, "2.5"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& n : numbers) EXPECT_EQ(FormatSampleValue(n.value), n.text) << n.text;
}

TEST(PrometheusText, FamiliesAndSamplesCarryTheirHelpTypeAndLabels) {
  PrometheusText out;
  // The help text would break the line format with a real newline, so newline and backslash are
  // escaped here as well.
  out.Family("qivosync_events_sent_total", "Events sent\nto the \\ service.", "counter");
  out.Sample("qivosync_events_sent_total", {{"location", "a\"b"}}, 3);
  // Without labels the braces are left out altogether. Sample writes just its own line, so a
  // family's header needs a separate call to Family before it.
  out.Sample("process_open_fds", {}, 12);
  EXPECT_EQ(out.text(),
            "# HELP qivosync_events_sent_total Events sent\\nto the \\\\ service.\n"
            "# TYPE qivosync_events_sent_total counter\n"
            "qivosync_events_sent_total{location=\"a\\\"b\"} 3\n"
            "process_open_fds 12\n");
}

TEST(PrometheusText, HistogramBucketsAreCumulativeAndEndWithInfSumAndCount) {
  Histogram histogram;
  // 0.2 ms and 0.5 ms fall in the first bucket (le is inclusive), 3 ms in le=0.005, 20 s above
  // every bound.
  for (const std::chrono::nanoseconds d : {200us, 500us, 3000us, 20000000us}) histogram.Record(d);
  const HistogramSnapshot snapshot = histogram.Snapshot();
  EXPECT_EQ(snapshot.count, 4u);
  // 0.0002 + 0.0005 + 0.003 + 20 seconds.
  EXPECT_DOUBLE_EQ(snapshot.sumSeconds, 20.0037);

  PrometheusText out;
  // Each bucket counts everything up to its bound: 2 until le=0.0025, 3 from le=0.005 to le=10,
  // and 4 at +Inf, which must equal the count line. The le label follows the caller's labels.
  out.Histogram("x_seconds", {{"location", "l"}}, snapshot);
  EXPECT_EQ(out.text(),
            "x_seconds_bucket{location=\"l\",le=\"0.0005\"} 2\n"
            "x_seconds_bucket{location=\"l\",le=\"0.001\"} 2\n"
            "x_seconds_bucket{location=\"l\",le=\"0.0025\"} 2\n"
            "x_seconds_bucket{location=\"l\",le=\"0.005\"} 3\n"
            "x_seconds_bucket{location=\"l\",le=\"0.01\"} 3\n"
            "x_seconds_bucket{location=\"l\",le=\"0.025\"} 3\n"
            "x_seconds_bucket{location=\"l\",le=\"0.05\"} 3\n"
            "x_seconds_bucket{location=\"l\",le=\"0.1\"} 3\n"
            "x_seconds_bucket{location=\"l\",le=\"0.25\"} 3\n"
            "x_seconds_bucket{location=\"l\",le=\"0.5\"} 3\n"
            "x_seconds_bucket{location=\"l\",le=\"1\"} 3\n"
            "x_seconds_bucket{location=\"l\",le=\"2.5\"} 3\n"
            "x_seconds_bucket{location=\"l\",le=\"5\"} 3\n"
            "x_seconds_bucket{location=\"l\",le=\"10\"} 3\n"
            "x_seconds_bucket{location=\"l\",le=\"+Inf\"} 4\n"
            "x_seconds_sum{location=\"l\"} 20.0037\n"
            "x_seconds_count{location=\"l\"} 4\n");

  PrometheusText empty;
  empty.Histogram("y", {}, Histogram().Snapshot());
  // A histogram with no records still writes its lines with zeros. The finite buckets come first,
  // so only the end is searched for.
  EXPECT_NE(empty.text().find("y_bucket{le=\"+Inf\"} 0\ny_sum 0\ny_count 0\n"), std::string::npos)
      << empty.text();
}

}  // namespace
}  // namespace qivo::observe

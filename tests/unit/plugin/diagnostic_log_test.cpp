/*
 * Checks the text of log lines by collecting them through the callback given to DiagnosticLog,
 * both for direct calls and for output relayed from a plugin.
 */
#include "plugin/diagnostic_log.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace qivo::plugin {
namespace {

TEST(DiagnosticLog, WritesHclogLinesFromDebugUp) {
  std::vector<std::string> lines;
  DiagnosticLog log("plugin", [&](std::string_view line) { lines.emplace_back(line); });
  // A value with spaces is quoted and one without is not; the trace line is dropped, which leaves
  // two lines.
  log.Debug("starting plugin", {{"path", "/opt/filtro"}, {"args", "[/opt/filtro /datos x]"}});
  log.Log(Level::kTrace, "oculto");
  log.Named("filtro").Warn("cuidado");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d{4} \[DEBUG\] plugin: )"
                           R"(starting plugin: path=/opt/filtro args="\[/opt/filtro /datos x\]")")))
      << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" [WARN]  plugin.filtro: cuidado")) << lines[1];
}

TEST(DiagnosticLog, RelaysPluginLinesWithTheirLevel) {
  struct Case {
    std::string line;
    std::string shown;  // empty: not shown
  };
  // A known level prefix sets the level yet stays in the text, and a line without one counts as
  // debug. In a JSON line the level and message are taken out, the timestamp is dropped and the
  // other keys follow as key=value; broken JSON is treated as plain text.
  const Case cases[] = {
      {"algo paso", "[DEBUG] plugin.p: algo paso"},
      {"[WARN] poco espacio", "[WARN]  plugin.p: [WARN] poco espacio"},
      {"[ERROR] fallo", "[ERROR] plugin.p: [ERROR] fallo"},
      {"[TRACE] detalle", ""},
      {R"({"@level":"info","@message":"plugin address","@timestamp":"2024","address":"/tmp/p 1","n":3})",
       "[INFO]  plugin.p: plugin address: address=\"/tmp/p 1\" n=3"},
      {R"({"@level":"trace","@message":"x"})", ""},
      {"{no es json", "[DEBUG] plugin.p: {no es json"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    DiagnosticLog("plugin", [&](std::string_view line) { lines.emplace_back(line); })
        .Named("p")
        .RelayPluginLine(c.line);
    if (c.shown.empty()) {
      EXPECT_TRUE(lines.empty()) << c.line;
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << c.line;
    EXPECT_TRUE(lines[0].ends_with(" " + c.shown)) << lines[0];
  }
}

}  // namespace
}  // namespace qivo::plugin

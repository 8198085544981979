// FilterEvent round trips per second with a 2 KB event to a plugin built with go-plugin: the
// agent's host against a Go host (go-plugin's own client) calling the same plugin in the same
// run. One caller at a time, as a location's pass makes its calls. The agent's side calls the
// plugin as a location does: through its supervision, each call bounded by the call time-out.
//
// The two sides take turns, several rounds each, and the medians are compared, so a burst of
// load on the machine does not land on one side only.
//
//   plugin_bench [rounds, default 5] [seconds per round, default 1]
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/supervised_plugin.hpp"
#include "platform/process.hpp"
#include "plugin/plugin_client.hpp"

namespace {

using namespace qivo;
using Clock = std::chrono::steady_clock;

double AgentHostRate(double seconds) {
  plugin::ClientConfig config;
  config.Command = QIVO_GO_PLUGIN;
  config.Arguments = {"/datos"};
  config.Log = plugin::DiagnosticLog("plugin", [](std::string_view) {});
  auto client = plugin::PluginClient::Create(config);
  if (!client->Start()) return 0;
  app::PluginSupervision supervision;
  supervision.Counters = std::make_shared<observe::PluginCounters>();
  auto remote = client->DispenseEventPlugin(supervision.CallTimeout);
  if (!remote) return 0;
  // No restarts here: a call that fails ends the round.
  auto supervised = std::make_shared<app::SupervisedPlugin>(
      QIVO_GO_PLUGIN, app::RunningPlugin{client, *remote},
      []() -> base::Result<app::RunningPlugin> { return base::Error("no restarts"); }, supervision);
  const plugin::EventPluginArgs args{"local", "ALTA", std::string(2048, 'x')};
  for (int i = 0; i < 100; ++i) (void)supervised->FilterEvent(args);  // warm up
  const auto began = Clock::now();
  const auto until = began + std::chrono::duration<double>(seconds);
  long calls = 0;
  while (Clock::now() < until) {
    if (!supervised->FilterEvent(args)) return 0;
    ++calls;
  }
  return static_cast<double>(calls) / std::chrono::duration<double>(Clock::now() - began).count();
}

double GoHostRate(double seconds) {
  platform::ProcessSpec spec;
  spec.program = QIVO_GO_HOST;
  spec.arguments = {"bench", QIVO_GO_PLUGIN, fmt::format("{}", seconds)};
  spec.output = platform::ChildOutput::kPipe;
  spec.errors = platform::ChildOutput::kDiscard;  // go-plugin's own yamux notices on shutdown
  auto child = platform::ChildProcess::Start(spec);
  if (!child) return 0;
  std::string output;
  char buffer[256];
  for (;;) {
    auto n = (*child)->ReadOutput(platform::OutputPipe::kOutput, buffer, sizeof buffer);
    if (!n || *n == 0) break;
    output.append(buffer, *n);
  }
  if (!(*child)->Wait().Success()) return 0;
  return std::atof(output.c_str());
}

}  // namespace

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 1.0;
  std::vector<double> ours;
  std::vector<double> go;
  for (int round = 0; round < rounds; ++round) {
    ours.push_back(AgentHostRate(seconds));
    go.push_back(GoHostRate(seconds));
    if (ours.back() <= 0 || go.back() <= 0) {
      fmt::print("a side failed to run\n");
      return 1;
    }
  }
  fmt::print("FilterEvent, 2 KB event, Go plugin, one caller: {} rounds of {:.1f} s per side\n",
             rounds, seconds);
  fmt::print("  agent host: median {:8.1f} calls/s  rounds {:.0f}\n", Median(ours),
             fmt::join(ours, " "));
  fmt::print("  Go host:    median {:8.1f} calls/s  rounds {:.0f} (baseline)\n", Median(go),
             fmt::join(go, " "));
  fmt::print("  ratio agent/Go: {:.2f} (goal >= 1.0)\n", Median(ours) / Median(go));
  return 0;
}

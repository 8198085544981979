#include "server/monitoring.hpp"

#include "observe/health_report.hpp"
#include "observe/metrics_text.hpp"
#include "observe/status_page.hpp"
#include "platform/process_stats.hpp"
#include "server/reply.hpp"
#include "utils/console.hpp"
#include "utils/settings.hpp"
#include "utils/time_format.hpp"

namespace qivo::server {

std::chrono::seconds HealthThreshold() {
  // Initialising a local static is thread-safe, so health checks that arrive together still read
  // the setting once; a changed variable needs a restart.
  static const std::chrono::seconds threshold = utils::SecondsSetting(
      kHealthThresholdVariable, kDefaultHealthThreshold, "qivo::server.HealthThreshold");
  return threshold;
}

void GetMetrics(const AgentPort& agent, const Request&, Response& response) {
  const observe::ProcessFigures process{platform::ResidentMemoryBytes(),
                                        platform::OpenDescriptors(), utils::Console().dropped()};
  response.status = 200;
  response.SetContent(observe::RenderMetrics(agent.Snapshots(), process),
                      observe::kMetricsContentType);
}

void GetHealth(const AgentPort& agent, const Request&, Response& response) {
  const observe::HealthReport report =
      observe::AssessHealth(agent.ConfiguredSnapshots(), HealthThreshold());
  ReplyJson(response, report.healthy ? 200 : 503, report.body);
}

void GetHeldEvents(const AgentPort& agent, const Request& request, Response& response) {
  const auto loc = agent.FindLocation(PathParameter(request));
  if (loc == nullptr) {
    ReplyJson(response, 404, {{"msg", "Ubicacion no existe"}});
    return;
  }
  nlohmann::json body = {{"name", loc->Name()}};
  for (const observe::Direction direction : observe::kDirections) {
    const auto held = agent.HeldEvent(*loc, direction);
    nlohmann::json entry = nullptr;
    if (held) {
      entry = {{"id", held->event.id},
               {"error", held->event.error},
               {"document", held->document ? nlohmann::json(*held->document) : nullptr},
               {"since",
                held->event.since ? nlohmann::json(utils::Rfc3339(*held->event.since)) : nullptr}};
    }
    body[std::string(observe::DirectionName(direction))] = std::move(entry);
  }
  ReplyJson(response, 200, body);
}

void RedirectToStatusPage(const Request&, Response& response) {
  response.status = 301;
  response.SetHeader("Location", "/dovrel/v1/status/");
}

void GetStatusPage(const AgentPort& agent, const Request&, Response& response) {
  response.status = 200;
  response.SetContent(observe::RenderStatusPage(agent.ConfiguredSnapshots()),
                      observe::kHtmlContentType);
}

}  // namespace qivo::server

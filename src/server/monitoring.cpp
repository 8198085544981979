#include "server/monitoring.hpp"

#include "app/locations.hpp"
#include "app/take_snapshots.hpp"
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
  static const std::chrono::seconds threshold = utils::SecondsSetting(
      kHealthThresholdVariable, kDefaultHealthThreshold, "qivo::server.HealthThreshold");
  return threshold;
}

void GetMetrics(const Request&, Response& response) {
  const observe::ProcessFigures process{platform::ResidentMemoryBytes(),
                                        platform::OpenDescriptors(), utils::Console().dropped()};
  response.status = 200;
  response.SetContent(observe::RenderMetrics(app::TakeSnapshots(), process),
                      observe::kMetricsContentType);
}

void GetHealth(const Request&, Response& response) {
  const observe::HealthReport report =
      observe::AssessHealth(app::TakeConfiguredSnapshots(), HealthThreshold());
  ReplyJson(response, report.healthy ? 200 : 503, report.body);
}

void GetHeldEvents(const Request& request, Response& response) {
  const auto loc = app::Locations().Find(PathParameter(request));
  if (loc == nullptr) {
    ReplyJson(response, 404, {{"msg", "Ubicacion no existe"}});
    return;
  }
  nlohmann::json body = {{"name", loc->Name}};
  for (const observe::Direction direction : observe::kDirections) {
    const auto held = app::HeldEventOf(*loc, direction);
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

void GetStatusPage(const Request&, Response& response) {
  response.status = 200;
  response.SetContent(observe::RenderStatusPage(app::TakeConfiguredSnapshots()),
                      observe::kHtmlContentType);
}

}  // namespace qivo::server

/*
 * Turns location snapshots into one health verdict and its JSON body. Every location adds its
 * state, and its problems go to one of two lists: `reasons`, which make the report unhealthy, or
 * `warnings`, which change only the message. Held streams and a silent central service are weighed
 * against the threshold, while a stopped location and MySQL or status file errors count at once.
 * The verdict is taken once the loop has filled both lists.
 */
#include "observe/health_report.hpp"

namespace qivo::observe {
namespace {

std::int64_t wholeSeconds(double seconds) { return static_cast<std::int64_t>(seconds); }

}  // namespace

HealthReport AssessHealth(const std::vector<LocationSnapshot>& locations,
                          std::chrono::seconds threshold) {
  const auto limit = static_cast<double>(threshold.count());
  nlohmann::json states = nlohmann::json::array();
  nlohmann::json reasons = nlohmann::json::array();
  // Held streams still inside the threshold: healthy, but said so, with the reason they would
  // become once the threshold passes.
  nlohmann::json warnings = nlohmann::json::array();
  for (const LocationSnapshot& location : locations) {
    states.push_back(
        {{"name", location.name}, {"state", std::string(StateName(location.State()))}});
    if (!location.running) {
      reasons.push_back({{"location", location.name}, {"reason", "not_running"}});
      // The snapshot's other fields are not examined, so a stopped location gives exactly one
      // reason.
      continue;
    }
    for (const Direction direction : kDirections) {
      const auto& held = location.Of(direction).held;
      if (!held) continue;
      // A failure whose time is not known counts as an old one.
      const double seconds = held->since ? SecondsBetween(*held->since, location.taken) : limit + 1;
      nlohmann::json reason = {{"location", location.name},
                               {"reason", "held"},
                               {"direction", std::string(DirectionName(direction))},
                               {"id", held->id},
                               {"seconds", wholeSeconds(seconds)}};
      (seconds <= limit ? warnings : reasons).push_back(std::move(reason));
    }
    if (location.mysqlError) {
      reasons.push_back(
          {{"location", location.name}, {"reason", "mysql"}, {"error", *location.mysqlError}});
    }
    if (location.statusFileError) {
      reasons.push_back({{"location", location.name},
                         {"reason", "status_file"},
                         {"error", *location.statusFileError}});
    }
    if (location.mysqlConnections) {
      reasons.push_back({{"location", location.name},
                         {"reason", "mysql_connections"},
                         {"error", *location.mysqlConnections}});
    }
    // Silence within the limit adds no warning, although the state listed above can already read
    // `failing`.
    if (location.centralSilentSince) {
      const double seconds = SecondsBetween(*location.centralSilentSince, location.taken);
      if (seconds > limit) {
        reasons.push_back({{"location", location.name},
                           {"reason", "central"},
                           {"seconds", wholeSeconds(seconds)}});
      }
    }
  }
  HealthReport report;
  // This must come before the moves below: they leave `reasons` null, which counts as empty and
  // would read as healthy.
  report.healthy = reasons.empty();
  const char* message = !report.healthy     ? "Hay ubicaciones que no sincronizan"
                        : !warnings.empty() ? "Hay eventos detenidos"
                                            : "Todas las ubicaciones sincronizan";
  report.body = {{"msg", message},
                 {"locations", std::move(states)},
                 {"reasons", std::move(reasons)},
                 {"warnings", std::move(warnings)},
                 {"threshold", threshold.count()}};
  return report;
}

}  // namespace qivo::observe

#include "server/routes.hpp"

#include <fmt/format.h>

#include <system_error>

#include "server/events.hpp"
#include "server/held_routes.hpp"
#include "server/locations.hpp"
#include "server/monitoring.hpp"
#include "server/reply.hpp"

namespace qivo::server {

// "/opt/qivo" gives "/opt/qivo/logs"; an empty folder gives the relative "logs".
std::string GreetingText(const std::filesystem::path& workingFolder) {
  const std::string logs = workingFolder.empty() ? "logs" : (workingFolder / "logs").string();
  return fmt::format(
      "Hola, si ves esto Qivo Sync Cliente esta funcionado\nVersion: {}\nCualquier problema "
      "comprobar en directorio de logs\n{}",
      kVersion, logs);
}

namespace {

void Greeting(const Request&, Response& response) {
  // With an error code the call does not throw, so the greeting is still answered when the working
  // folder cannot be read.
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  response.status = 200;
  response.SetContent(GreetingText(ec ? std::filesystem::path() : cwd),
                      "text/plain; charset=utf-8");
}

// Answered on the io thread: it needs nothing that could block, and a hop to a worker and back
// would cost more than the answer.
void Hello(const Request&, const utils::Executors&, Responder respond) {
  Response response;
  ReplyJson(response, 200, {{"msg", "Hello Dovrel"}});
  respond(std::move(response));
}

}  // namespace

std::vector<Route> ApiRoutes(AgentPort& agent) {
  const std::string group = "/dovrel/v1";
  constexpr RouteAccess kAdmin = RouteAccess::kAdmin;
  // The handlers reach the agent through `agent`, which outlives the server.
  const auto with = [&agent](void (*handler)(AgentPort&, const Request&, Response&)) -> Handler {
    return [&agent, handler](const Request& request, Response& response) {
      handler(agent, request, response);
    };
  };
  const auto reading =
      [&agent](void (*handler)(const AgentPort&, const Request&, Response&)) -> Handler {
    return [&agent, handler](const Request& request, Response& response) {
      handler(agent, request, response);
    };
  };
  const AsyncHandler postEvent = [&agent](const Request& request, const utils::Executors& executors,
                                          Responder respond) {
    PostEvent(agent, request, executors, std::move(respond));
  };
  const Admission admitEvent = [&agent](const Request& request) {
    return AdmitEvent(agent, request);
  };
  return {
      {"GET", "/", Greeting},
      {"GET", group + "/hello", {}, Hello},
      {"POST", group + "/events", {}, postEvent, RouteAccess::kAnyone, admitEvent},
      {"GET", group + "/locations", reading(ListLocations)},
      {"POST", group + "/locations", with(PostLocation), {}, kAdmin},
      {"GET", group + "/locations/:apikey", reading(GetStatus)},
      {"PUT", group + "/locations/:apikey", with(UpdateLocation), {}, kAdmin},
      {"DELETE", group + "/locations/:apikey", with(RemoveLocation), {}, kAdmin},
      {"GET", group + "/locations/:apikey/held", reading(GetHeldEvents), {}, kAdmin},
      {"POST",
       group + "/locations/:apikey/held/:direction/:id/retry",
       with(PostHeldRetry),
       {},
       kAdmin},
      {"POST",
       group + "/locations/:apikey/held/:direction/:id/skip",
       with(PostHeldSkip),
       {},
       kAdmin},
      {"GET", group + "/metrics", reading(GetMetrics)},
      {"GET", group + "/health", reading(GetHealth)},
      {"GET", group + "/status/", reading(GetStatusPage), {}, kAdmin},
      {"GET", group + "/status", RedirectToStatusPage},
  };
}

}  // namespace qivo::server

/*
 * Answers an operator's retry or skip of a held event. Both handlers pass their agent method to
 * one shared function, which checks the path parameters, runs the action and turns its result into
 * a status and a JSON body.
 */
#include "server/held_routes.hpp"

#include <charconv>

#include "server/reply.hpp"
#include "utils/time_format.hpp"

namespace qivo::server {
namespace {

using observe::HeldActionOutcome;

std::string_view outcomeName(HeldActionOutcome outcome) {
  switch (outcome) {
    case HeldActionOutcome::kApplied:
      return "applied";
    case HeldActionOutcome::kStillHeld:
      return "still_held";
    case HeldActionOutcome::kSkipped:
      return "skipped";
    case HeldActionOutcome::kNotHeld:
      return "not_held";
    case HeldActionOutcome::kBusy:
      return "busy";
    case HeldActionOutcome::kFailed:
      return "failed";
  }
  return "failed";
}

// kApplied, kStillHeld and kSkipped all share 200 through the default, so a client must read
// `outcome` to learn whether the stream still stands.
int statusOf(HeldActionOutcome outcome) {
  switch (outcome) {
    case HeldActionOutcome::kNotHeld:
    case HeldActionOutcome::kBusy:
      return 409;
    case HeldActionOutcome::kFailed:
      return 500;
    default:
      return 200;
  }
}

using Action = observe::HeldActionResult (AgentPort::*)(const AgentPort::Record&,
                                                        observe::Direction, std::int64_t);

// Location, direction and id are checked in that order and the first failure answers, so `action`
// runs only with a known location, one of the two directions and a positive id.
void answer(AgentPort& agent, Action action, const Request& request, Response& response) {
  const auto loc = agent.FindLocation(PathParameter(request, 1));
  if (loc == nullptr) {
    ReplyJson(response, 404, {{"msg", "Ubicacion no existe"}});
    return;
  }
  const std::string direction = PathParameter(request, 2);
  if (direction != "local" && direction != "remote") {
    ReplyJson(response, 400, {{"msg", "El flujo debe ser local o remote"}});
    return;
  }
  const std::string idText = PathParameter(request, 3);
  std::int64_t id = 0;
  const auto [end, ec] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
  // from_chars accepts a minus sign and stops at the first non-digit: "-5" parses and falls to `id
  // <= 0`, "12x" leaves `end` short, and an empty or overflowing id sets `ec`.
  if (ec != std::errc() || end != idText.data() + idText.size() || id <= 0) {
    ReplyJson(response, 400, {{"msg", "El id del evento debe ser un numero entero positivo"}});
    return;
  }
  // Anything but "local" means remote here, which holds only because other words were turned away
  // above.
  const observe::HeldActionResult result = (agent.*action)(
      loc, direction == "local" ? observe::Direction::kLocal : observe::Direction::kRemote, id);
  // Stays JSON null when nothing holds the stream, so the `held` key is present in every answer
  // that reaches the action; `since` is likewise null when the time is unknown.
  nlohmann::json held = nullptr;
  if (result.held) {
    held = {{"id", result.held->id},
            {"error", result.held->error},
            {"since",
             result.held->since ? nlohmann::json(utils::Rfc3339(*result.held->since)) : nullptr}};
  }
  ReplyJson(response, statusOf(result.outcome),
            {{"msg", result.message},
             {"outcome", std::string(outcomeName(result.outcome))},
             {"held", std::move(held)}});
}

}  // namespace

void PostHeldRetry(AgentPort& agent, const Request& request, Response& response) {
  answer(agent, &AgentPort::RetryHeld, request, response);
}

void PostHeldSkip(AgentPort& agent, const Request& request, Response& response) {
  answer(agent, &AgentPort::SkipHeld, request, response);
}

}  // namespace qivo::server

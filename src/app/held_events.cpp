#include "app/held_events.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <thread>

#include "app/passes.hpp"
#include "app/take_snapshots.hpp"
#include "plugin/contract.hpp"
#include "utils/log.hpp"

namespace qivo::app {
namespace {

using observe::Direction;
using observe::HeldActionOutcome;
using observe::HeldActionResult;

utils::BusyFlag& passFlag(location::Location& loc, Direction direction) {
  return direction == Direction::kLocal ? loc.LocalBusy() : loc.RemoteBusy();
}

// Takes the stream's busy flag, waiting for a running pass to end; false when it did not.
bool takeFlag(utils::BusyFlag& flag) {
  const auto until = std::chrono::steady_clock::now() + kHeldActionWait;
  while (!flag.TryAcquire()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::optional<observe::HeldEvent> heldNow(const location::Location& loc, Direction direction) {
  auto held = HeldEventOf(loc, direction);
  if (!held) return std::nullopt;
  return held->event;
}

// The refusals both actions share; nothing when the event holds the stream.
std::optional<HeldActionResult> refusal(const location::Location& loc, Direction direction,
                                        std::int64_t id, const std::optional<HeldDocument>& held) {
  if (held && held->event.id == id) return std::nullopt;
  HeldActionResult result;
  result.outcome = HeldActionOutcome::kNotHeld;
  result.message =
      held ? fmt::format("El evento {} no detiene el flujo {} de {}: lo detiene el {}", id,
                         observe::DirectionName(direction), loc.Name(), held->event.id)
           : fmt::format(
                 "El evento {} no detiene el flujo {} de {}: el flujo no "
                 "esta detenido",
                 id, observe::DirectionName(direction), loc.Name());
  if (held) result.held = held->event;
  return result;
}

HeldActionResult busy(const location::Location& loc, Direction direction) {
  return {HeldActionOutcome::kBusy,
          fmt::format("Una pasada del flujo {} de {} sigue en curso; intente de nuevo en unos "
                      "segundos",
                      observe::DirectionName(direction), loc.Name()),
          std::nullopt};
}

// The local event is done without being applied here: processed, so that the sending pass
// forwards it to the central service (the other sites may well apply it).
utils::Status skipLocal(location::Location& loc, std::int64_t id) {
  auto first = loc.Queue().GetLastEventIDFail();  // the first event not processed
  if (!first) return first.error();
  if (*first != id) {
    return utils::Error(fmt::format("el primer evento sin procesar es {}, no {}", *first, id));
  }
  return loc.Queue().MarkEventAsProcessed(id);
}

}  // namespace

HeldActionResult RetryHeldEvent(location::Location& loc, Direction direction, std::int64_t id) {
  utils::BusyFlag& flag = passFlag(loc, direction);
  if (!takeFlag(flag)) return busy(loc, direction);
  utils::BusyGuard guard(flag);
  if (auto refused = refusal(loc, direction, id, HeldEventOf(loc, direction))) return *refused;
  if (direction == Direction::kLocal) {
    ProcessLocalEvents(loc);
  } else {
    ProcesRemoteEvents(loc);
  }
  HeldActionResult result;
  result.held = heldNow(loc, direction);
  if (result.held && result.held->id == id) {
    result.outcome = HeldActionOutcome::kStillHeld;
    result.message = "El evento sigue detenido: " + result.held->error;
  } else {
    result.outcome = HeldActionOutcome::kApplied;
    result.message = fmt::format("El evento {} se aplico; el flujo {} sigue", id,
                                 observe::DirectionName(direction));
  }
  return result;
}

HeldActionResult SkipHeldEvent(location::Location& loc, Direction direction, std::int64_t id) {
  utils::BusyFlag& flag = passFlag(loc, direction);
  if (!takeFlag(flag)) return busy(loc, direction);
  utils::BusyGuard guard(flag);
  const std::optional<HeldDocument> held = HeldEventOf(loc, direction);
  if (auto refused = refusal(loc, direction, id, held)) return *refused;

  const bool local = direction == Direction::kLocal;
  if (local) {
    if (auto skipped = skipLocal(loc, id); !skipped) {
      utils::CtlError(skipped.error(), "qivo::app.SkipHeldEvent");
      return {HeldActionOutcome::kFailed,
              "No se pudo omitir el evento: " + skipped.error().message(), held->event};
    }
  } else {
    // Past it for good: the read position (LastID) lasts as the status file's received success.
    loc.Position().MoveTo(id);
    loc.StatusFile().SetReceivedSuccess(id);
  }
  const std::string& error = held->event.error;
  loc.StatusFile().SetSkipped(local ? "sent" : "received", id, error);
  loc.Metrics().Skipped(direction);
  const std::string_view tipo = local ? plugin::kProcesamientoLocal : plugin::kProcesamientoRemoto;
  utils::LogSkippedEvent(
      loc.Name(), tipo, id, error,
      held->document ? *held->document : std::string("(no leido en esta ejecucion)"));
  utils::CtlError(utils::Error(fmt::format(
                      "[{}] Evento {} {} omitido por el operador, no se aplico en esta sede; "
                      "lo detenia: {}",
                      loc.Name(), tipo, id, error)),
                  "qivo::app.SkipHeldEvent");
  (void)loc.Central().PostStatus(loc.StatusFile().GetJSON());
  return {HeldActionOutcome::kSkipped,
          fmt::format("Evento {} omitido: no se aplico en {}{}", id, loc.Name(),
                      local ? "; se envia a TRELVOS para las demas sedes" : ""),
          std::nullopt};
}

}  // namespace qivo::app

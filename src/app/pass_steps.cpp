#include "app/pass_steps.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "utils/log.hpp"

namespace qivo::app {
namespace {

observe::Direction directionOf(StatusHalf half) {
  return half == StatusHalf::kSent ? observe::Direction::kLocal : observe::Direction::kRemote;
}

std::int64_t lastFailOf(const location::StatusStore& status, StatusHalf half) {
  return half == StatusHalf::kSent ? status.GetLastFailProcessedID()
                                   : status.GetLastFailReceivedID();
}

void setFailure(location::StatusStore& status, StatusHalf half, std::int64_t id,
                std::string_view text) {
  if (half == StatusHalf::kSent) {
    status.SetSentFailure(id, text);
  } else {
    status.SetReceivedFailure(id, text);
  }
}

}  // namespace

void PrintLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void PostStatus(const PassContext& context) {
  (void)context.central.PostStatus(context.status.GetJSON());
}

void EventFailed(const PassContext& context, StatusHalf half, std::string_view store,
                 std::int64_t id, std::string_view document, const utils::Error& cause) {
  const utils::Error message(fmt::format("{}: {} eventID: {}", store, cause.message(), id));
  // No connection to be had says nothing of the event: it is tried again by the next pass and
  // holds nothing meanwhile.
  if (cause.kind() == utils::ErrorKind::kTooManyConns) {
    utils::CtlError(message, "qivo::server.eventFailed");
    return;
  }
  context.metrics.Failed(directionOf(half), id, document);
  location::StatusStore& status = context.status;
  if (lastFailOf(status, half) != id) {
    setFailure(status, half, id, message.message());
    PostStatus(context);
  }
  utils::CtlError(message, "qivo::server.eventFailed");
}

bool StatusWritable(const PassContext& context) { return context.status.Writable().has_value(); }

bool StatusSynced(const PassContext& context, bool post) {
  if (auto synced = context.status.Sync(); !synced) return false;
  if (post) PostStatus(context);
  return true;
}

void FailureCleared(const PassContext& context, StatusHalf half) {
  if (lastFailOf(context.status, half) != 0) {
    setFailure(context.status, half, 0, "");
    PostStatus(context);
  }
}

utils::Result<const location::Event*> Filtered::ForAppliers() const {
  if (!changed) return &received;
  if (!*changed) return changed->error();
  return &**changed;
}

std::optional<Filtered> ReadAndFilter(const PassContext& context, StatusHalf half, std::int64_t id,
                                      std::string_view tipo, std::string bytes,
                                      const char* modulo) {
  auto received = location::ReadEvent(std::move(bytes));
  if (!received) {
    utils::CtlError(received.error(), modulo);
    return std::nullopt;
  }
  plugin::EventPluginArgs args{std::string(tipo), received->document.Type, received->bytes};
  auto filtered = context.plugin.FilterEvent(args);
  if (!filtered) {
    if (filtered.error().kind() == utils::ErrorKind::kPluginDown) {
      EventFailed(context, half, "PLUGIN", id, received->bytes, filtered.error());
    } else {
      utils::CtlError(filtered.error(), modulo);
    }
    return std::nullopt;
  }
  Filtered result{std::move(*received), std::move(args), std::nullopt};
  if (*filtered != result.received.bytes) {
    auto changed = location::ReadEvent(std::move(*filtered));
    if (!changed) utils::CtlError(changed.error(), modulo);
    result.changed = std::move(changed);
  }
  return result;
}

void LogProcessed(const PassContext& context, std::string_view tipo, std::int64_t id,
                  const location::EventXML& parsed,
                  std::chrono::steady_clock::time_point startSteady) {
  const auto duration = std::chrono::steady_clock::now() - startSteady;
  utils::LogInfoEvent(context.name, tipo, std::to_string(id), parsed.Type, parsed.Ref,
                      EventTimeOf(parsed.Time), std::chrono::system_clock::now(),
                      std::chrono::duration_cast<std::chrono::nanoseconds>(duration));
}

utils::UtcSeconds EventTimeOf(const std::string& time) {
  auto parsed = location::ParseEventTime(time);
  if (!parsed) return utils::kZeroTime;
  using namespace std::chrono;
  const sys_days day = year{parsed->year} / month{static_cast<unsigned>(parsed->month)} /
                       std::chrono::day{static_cast<unsigned>(parsed->day)};
  return day + hours{parsed->hour} + minutes{parsed->minute} + seconds{parsed->second};
}

}  // namespace qivo::app

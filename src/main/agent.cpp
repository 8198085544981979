/*
 * Joins the agent's parts and forwards calls between them. HTTP handlers and scheduler ticks both
 * end up at the same pass starter, which runs passes in one task group, while the location
 * registry supplies the shared records they work on. Changes to locations go through the
 * registration part instead. The configuration must be open before its port is used, and shutdown
 * stops the sources of passes before waiting for the passes themselves.
 */
#include "main/agent.hpp"

#include "app/held_events.hpp"
#include "app/housekeeping.hpp"
#include "app/take_snapshots.hpp"
#include "server/routes.hpp"

namespace qivo::main {
namespace {

app::CIA ciaOf(const server::LocationEntry& entry) {
  return app::CIA{entry.name, entry.dirDbf, entry.apiHost, entry.apiKey, ""};
}

}  // namespace

server::HttpServerOptions HttpOptionsFromEnvironment() {
  server::HttpServerOptions options;
  options.maxBody = server::MaxBodyFromEnvironment();
  options.maxBuffered = server::MaxBufferedFromEnvironment();
  return options;
}

// The parameter is moved from first, so the later initializers read `options_`. The scheduled work
// and the routes get hold of this object while it is still being built; the schedulers only store
// their work until Start().
Agent::Agent(AgentOptions options)
    : options_(std::move(options)),
      config_(options_.configFile),
      schedulers_(scheduledWork(), options_.schedule),
      server_(server::ApiRoutes(*this), options_.http) {}

// Stopping here, before any member is destroyed, keeps ticks and passes from using the registry or
// the pass starter while they go away.
Agent::~Agent() { Stop(); }

// The callbacks capture `this`, so they must not outlive the agent. A pass starter's result is
// dropped because a location that is busy now gets another chance at the next tick.
ScheduledWork Agent::scheduledWork() {
  ScheduledWork work;
  work.locations = [this] { return locations_.Records(); };
  work.remotePass = [this](const Record& loc) { (void)passes_.StartRemote(loc); };
  work.localPass = [this](const Record& loc) { (void)passes_.StartLocal(loc); };
  work.sendPass = [this](const Record& loc) { (void)passes_.StartSend(loc); };
  work.housekeeping = [this] { app::DailyHousekeeping(locations_); };
  return work;
}

utils::Status Agent::StartLocations() {
  // The MySQL account is read from the configuration at each call, so a retry uses whatever is
  // current by then.
  const LocationStarter start = [this](const app::CIA& cia) {
    if (options_.startLocation) return options_.startLocation(cia, locations_);
    return app::StartLocation(cia, config_.Current().MySql, locations_);
  };
  // The qualification is needed: unqualified, the name would find this member function and hide
  // the free one.
  return main::StartLocations(config_, locations_, start, options_.startup);
}

void Agent::StartSchedulers() { schedulers_.Start(); }

utils::Result<int> Agent::Bind() {
  // An engaged option wins even when it holds "", so the test is for presence, not for text.
  return server_.Bind(options_.port ? *options_.port : config_.Current().PortSrv);
}

utils::Status Agent::Serve() { return server_.Serve(); }

// The order matters: if the wait came first, a request or a tick could start another pass after it
// had returned.
void Agent::Stop() {
  server_.Stop();
  schedulers_.Stop();
  passTasks_.Wait();
}

Agent::Record Agent::FindLocation(const std::string& apiKey) const {
  return locations_.Find(apiKey);
}

std::vector<std::pair<std::string, Agent::Record>> Agent::RunningLocations() const {
  return locations_.Entries();
}

void Agent::EventQueued(const Record& location) {
  (void)passes_.StartLocal(location);
  (void)passes_.StartSend(location);
}

utils::Result<bool> Agent::CreateLocation(const server::LocationEntry& entry) {
  return registration_.Create(ciaOf(entry));
}

utils::Status Agent::UpdateLocation(const server::LocationEntry& entry) {
  return registration_.Update(ciaOf(entry));
}

utils::Status Agent::RemoveLocation(const std::string& apiKey) {
  return registration_.Remove(apiKey);
}

std::vector<observe::LocationSnapshot> Agent::Snapshots() const {
  return app::TakeSnapshots(locations_);
}

std::vector<observe::LocationSnapshot> Agent::ConfiguredSnapshots() const {
  return app::TakeConfiguredSnapshots(locations_, config_.Current());
}

std::optional<server::HeldView> Agent::HeldEvent(const location::Location& location,
                                                 observe::Direction direction) const {
  auto held = app::HeldEventOf(location, direction);
  if (!held) return std::nullopt;
  // `held` is a local result, so its contents can be moved into the view without copying the
  // document.
  return server::HeldView{std::move(held->event), std::move(held->document)};
}

observe::HeldActionResult Agent::RetryHeld(const Record& location, observe::Direction direction,
                                           std::int64_t id) {
  auto result = app::RetryHeldEvent(*location, direction, id);
  // A local event that went through is forwarded at once, not at the next tick.
  if (direction == observe::Direction::kLocal) (void)passes_.StartSend(location);
  return result;
}

observe::HeldActionResult Agent::SkipHeld(const Record& location, observe::Direction direction,
                                          std::int64_t id) {
  auto result = app::SkipHeldEvent(*location, direction, id);
  // With any other outcome no pass is started.
  if (result.outcome == observe::HeldActionOutcome::kSkipped) {
    // The events queued behind it go on now, and the skipped one is forwarded.
    if (direction == observe::Direction::kLocal) {
      (void)passes_.StartLocal(location);
      (void)passes_.StartSend(location);
    } else {
      (void)passes_.StartRemote(location);
    }
  }
  return result;
}

}  // namespace qivo::main

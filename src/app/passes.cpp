#include "app/passes.hpp"

#include <cstdlib>
#include <string_view>
#include <vector>

#include "app/default_filter.hpp"
#include "app/local_pass.hpp"
#include "app/remote_pass.hpp"
#include "app/send_pass.hpp"
#include "utils/log.hpp"
#include "utils/settings.hpp"

namespace qivo::app {

using location::Location;

namespace {

PassContext contextOf(Location& loc) {
  return PassContext{loc.Name(), loc.StatusFile(), loc.Central(), loc.Plugin(), loc.Metrics()};
}

// Runs `pass` in the calling task under the busy-flag protocol and the recovery guard.
// A location's busy flag of one kind of pass.
using FlagOf = utils::BusyFlag& (Location::*)();

bool runNow(Location& loc, FlagOf flag, void (*pass)(Location&)) {
  utils::BusyFlag& busy = (loc.*flag)();
  if (!busy.TryAcquire()) return false;
  utils::BusyGuard guard(busy);
  utils::RecoverError([&] { pass(loc); });
  return true;
}

bool startLater(utils::TaskGroup& tasks, const std::shared_ptr<Location>& loc, FlagOf flag,
                void (*pass)(Location&)) {
  if (loc == nullptr) return false;
  return utils::StartPass(((*loc).*flag)(), tasks, [loc, pass] { pass(*loc); });
}

}  // namespace

// The location's parts are the passes' ports: the MySQL side is the queue and the MySQL applier,
// the DBF side the DBF applier, the TRELVOS client the central service, the status file the
// status store.
void ProcessLocalEvents(Location& loc) {
  LocalPass(loc.Queue(), loc.MySql(), contextOf(loc)).Run();
}

void SyncSend(Location& loc) {
  SendPass(loc.Queue(), loc.Central(), loc.Name(), loc.Metrics()).Run();
}

void ProcesRemoteEvents(Location& loc) {
  RemotePass(loc.Central(), loc.MySql(), loc.Dbf(), loc.Position(), contextOf(loc)).Run();
}

// The passes a runner starts on request: a request made while one runs is met by the next one.
// A location without a plugin of its own has its trickle's events applied together; the local
// pass leaves the status it would post at the end of a page to `statusOwed`.
static void ProcessRequestedLocalEvents(Location& loc, std::atomic<bool>& statusOwed) {
  const LocalPassMode mode{.endsAtShortPage = true,
                           .groups = &loc.Plugin() == defaultFilterEvent().get(),
                           .statusOwed = &statusOwed};
  LocalPass(loc.Queue(), loc.MySql(), contextOf(loc), mode).Run();
}

static void SyncRequestedSend(Location& loc) {
  SendPass(loc.Queue(), loc.Central(), loc.Name(), loc.Metrics()).Run(true);
}

bool RunLocalPass(Location& loc) { return runNow(loc, &Location::LocalBusy, ProcessLocalEvents); }

bool RunSendPass(Location& loc) { return runNow(loc, &Location::SendBusy, SyncSend); }

bool RunRemotePass(Location& loc) { return runNow(loc, &Location::RemoteBusy, ProcesRemoteEvents); }

// How long a runner woken by a request waits for more to join its pass: some milliseconds, so
// that a trickle of posts makes passes of several events (each pass reads the queue, opens and
// commits its transaction, and records the status) while no event waits noticeably. At 200 posts
// a second 20 ms makes passes of about four events; 10 ms made about two, and a third more
// commands per event.
static std::chrono::milliseconds gatherSetting() {
  return std::chrono::milliseconds(
      utils::CountSetting("QIVOSYNC_PASS_GATHER_MS", 20, 0, 1000, "qivo::app.PassStarter"));
}

// The sending runner gathers longer: its pass follows every local pass, and what it forwards
// waits for nobody, so it takes the events of several local passes at once.
static std::chrono::milliseconds sendGatherSetting() {
  return std::chrono::milliseconds(
      utils::CountSetting("QIVOSYNC_SEND_GATHER_MS", 50, 0, 1000, "qivo::app.PassStarter"));
}

static bool batchingSetting() {
  const char* setting = std::getenv("QIVOSYNC_PASS_BATCHING");
  return setting == nullptr || std::string_view(setting) != "0";
}

PassStarter::PassStarter(utils::TaskGroup& tasks)
    : tasks_(tasks),
      batched_(batchingSetting()),
      gather_(gatherSetting()),
      sendGather_(sendGatherSetting()) {}

PassStarter::~PassStarter() {
  std::map<const Location*, Runners> runners;
  {
    const std::lock_guard lock(mutex_);
    runners.swap(runners_);
  }
  // Destroyed outside the lock: a runner's pass that ends meanwhile may still start another.
}

PassStarter::Runners& PassStarter::runnersOf(const std::shared_ptr<Location>& loc) {
  std::vector<Runners> gone;
  const std::lock_guard lock(mutex_);
  for (auto it = runners_.begin(); it != runners_.end();) {
    if (it->second.local->Expired()) {
      gone.push_back(std::move(it->second));
      it = runners_.erase(it);
    } else {
      ++it;
    }
  }
  auto [at, made] = runners_.try_emplace(loc.get());
  if (made) {
    const std::weak_ptr<Location> weak = loc;
    const auto make = [&](PassRunner::FlagOf flag, PassRunner::Pass pass,
                          std::function<void(const std::shared_ptr<Location>&)> after,
                          std::chrono::milliseconds gather) {
      return std::make_unique<PassRunner>(weak, flag, pass, tasks_, gather, std::move(after));
    };
    // The status a local pass of the runner leaves is posted once its sending pass has run (or
    // at once, when none follows), so a trickle posts it once per sending pass.
    const auto owed = at->second.statusOwed;
    at->second.local = make(
        &Location::LocalBusy, [owed](Location& l) { ProcessRequestedLocalEvents(l, *owed); },
        [this, owed](const std::shared_ptr<Location>& l) {
          if (!runnersOf(l).send->Request() && owed->exchange(false)) PostStatus(contextOf(*l));
        },
        gather_);
    at->second.send = make(
        &Location::SendBusy, SyncRequestedSend,
        [owed](const std::shared_ptr<Location>& l) {
          if (owed->exchange(false)) PostStatus(contextOf(*l));
        },
        sendGather_);
    at->second.remote = make(&Location::RemoteBusy, ProcesRemoteEvents, nullptr, gather_);
  }
  // The runners of locations that are gone end their threads after the lock is released (`gone`
  // outlives `lock`), since their last passes may still ask for another one.
  return at->second;
}

bool PassStarter::StartLocal(const std::shared_ptr<Location>& loc) {
  if (!batched_) return startLater(tasks_, loc, &Location::LocalBusy, ProcessLocalEvents);
  return loc != nullptr && runnersOf(loc).local->Request();
}

bool PassStarter::StartSend(const std::shared_ptr<Location>& loc) {
  if (!batched_) return startLater(tasks_, loc, &Location::SendBusy, SyncSend);
  if (loc == nullptr) return false;
  Runners& runners = runnersOf(loc);
  if (runners.send->RunsOutside()) return false;
  // A local pass asked for or running is followed by a sending pass anyway, which then also
  // finds what it applies.
  return runners.local->Pending() || runners.send->Request();
}

bool PassStarter::StartRemote(const std::shared_ptr<Location>& loc) {
  if (!batched_) return startLater(tasks_, loc, &Location::RemoteBusy, ProcesRemoteEvents);
  return loc != nullptr && runnersOf(loc).remote->Request();
}

}  // namespace qivo::app

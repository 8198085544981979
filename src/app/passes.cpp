#include "app/passes.hpp"

#include "app/local_pass.hpp"
#include "app/remote_pass.hpp"
#include "app/send_pass.hpp"
#include "utils/log.hpp"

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
  LocalPass(loc.MySql(), loc.MySql(), contextOf(loc)).Run();
}

void SyncSend(Location& loc) {
  SendPass(loc.MySql(), loc.Central(), loc.Name(), loc.Metrics()).Run();
}

void ProcesRemoteEvents(Location& loc) {
  RemotePass(loc.Central(), loc.MySql(), loc.Dbf(), loc.Position(), contextOf(loc)).Run();
}

bool RunLocalPass(Location& loc) { return runNow(loc, &Location::LocalBusy, ProcessLocalEvents); }

bool RunSendPass(Location& loc) { return runNow(loc, &Location::SendBusy, SyncSend); }

bool RunRemotePass(Location& loc) { return runNow(loc, &Location::RemoteBusy, ProcesRemoteEvents); }

bool PassStarter::StartLocal(const std::shared_ptr<Location>& loc) {
  return startLater(tasks_, loc, &Location::LocalBusy, ProcessLocalEvents);
}

bool PassStarter::StartSend(const std::shared_ptr<Location>& loc) {
  return startLater(tasks_, loc, &Location::SendBusy, SyncSend);
}

bool PassStarter::StartRemote(const std::shared_ptr<Location>& loc) {
  return startLater(tasks_, loc, &Location::RemoteBusy, ProcesRemoteEvents);
}

}  // namespace qivo::app

#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/pass_runner.hpp"
#include "location/location.hpp"
#include "utils/background.hpp"

// The passes of a location: applying the queued local events to MySQL (local processing),
// forwarding them to the central service (sending), and applying the events of other sites to
// MySQL and to the DBF tables (remote processing). Each pass holds its busy flag of the location
// while it runs, so at most one pass of a kind works on a location.
namespace qivo::app {

// The passes' work on a record whose busy flag of that kind the caller holds: the LocalPass,
// SendPass and RemotePass built from the location's parts.
void ProcessLocalEvents(location::Location& loc);
void SyncSend(location::Location& loc);
void ProcesRemoteEvents(location::Location& loc);

// Starts the passes of locations in the background tasks of one agent, each under its busy flag
// of the location, without waiting for them. The record itself goes with the pass, which keeps
// it (and so its flag) alive until the pass ends, also when the location is removed or replaced
// meanwhile.
//
// Batched (the rule): each location's passes of a kind run on a runner of their own (PassRunner),
// so a request made while that pass runs is served by the next one instead of being dropped, and
// no thread is started per pass; a local pass is followed by a sending pass, which forwards what
// it applied. Each starter answers false when a pass of that kind runs outside the runner.
// Unbatched (QIVOSYNC_PASS_BATCHING=0, the agent as it was): every start is a task of its own,
// refused (false) while the pass of that kind runs or when no task could be started.
class PassStarter {
 public:
  explicit PassStarter(utils::TaskGroup& tasks);
  ~PassStarter();  // the runners' passes end first
  PassStarter(const PassStarter&) = delete;
  PassStarter& operator=(const PassStarter&) = delete;

  bool StartLocal(const std::shared_ptr<location::Location>& loc);
  bool StartSend(const std::shared_ptr<location::Location>& loc);
  bool StartRemote(const std::shared_ptr<location::Location>& loc);

  // The tasks the passes run in: an orderly stop (or a test) waits for them.
  [[nodiscard]] utils::TaskGroup& tasks() const { return tasks_; }

 private:
  struct Runners {
    std::unique_ptr<PassRunner> local;
    std::unique_ptr<PassRunner> send;
    std::unique_ptr<PassRunner> remote;
    // A local pass of the runner ended without posting the status: the sending pass that
    // follows it posts it.
    std::shared_ptr<std::atomic<bool>> statusOwed = std::make_shared<std::atomic<bool>>(false);
  };
  // The runners of `loc`, made at its first pass; those of locations that are gone are let go.
  Runners& runnersOf(const std::shared_ptr<location::Location>& loc);

  utils::TaskGroup& tasks_;
  const bool batched_;
  const std::chrono::milliseconds gather_;
  const std::chrono::milliseconds sendGather_;  // the sending runner's
  std::mutex mutex_;
  std::map<const location::Location*, Runners> runners_;  // guarded by mutex_
};

// Runs the pass now, in the calling task, under its busy flag: false (and nothing done) when a
// pass of that kind of the location runs.
bool RunLocalPass(location::Location& loc);
bool RunSendPass(location::Location& loc);
bool RunRemotePass(location::Location& loc);

}  // namespace qivo::app

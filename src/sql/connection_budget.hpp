#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "utils/error.hpp"

namespace qivo::sql {

class Pool;

// The connections that many pools of the process hold on one server, counted together: a place
// per connection open or being opened, idle or in use. One agent serves many locations on one
// server it shares with others (the desktop software, a support person's client), so the whole
// may ask for no more than `total` connections, whatever each pool's own limit.
//
// The places are shared fairly between members (a member is a location; its pools take their
// places under one name). When every place is taken, a pool that needs one more waits its turn in
// a queue that serves first the waiting member that holds the fewest places (in the order they
// came among equals), so a busy location cannot starve the others. While anyone waits, the places
// of idle connections are taken back: the waiter first in turn closes an idle connection of the
// member that holds the most. A wait is bounded; past it the pool's caller gets an error of kind
// kTooManyConns, a passing state that the next try meets no longer.
//
// The budget also has idle connections closed once they have been idle for their pool's idle time
// (Pool::SetMaxIdleTime): each pool's activity sweeps every pool of the budget now and then, so a
// location that does nothing gives its connections back as long as any other location works.
class ConnectionBudget {
 public:
  struct Limits {
    int total = 0;                      // places in all; 1 at least
    std::chrono::milliseconds wait{0};  // how long a pool waits for a place
  };
  explicit ConnectionBudget(Limits limits);
  ConnectionBudget(const ConnectionBudget&) = delete;
  ConnectionBudget& operator=(const ConnectionBudget&) = delete;

  // The pool's connections count from now on under `member`. Called by Pool::SetBudget.
  void Enrol(const std::shared_ptr<Pool>& pool, const std::string& member);

  // A place for one more connection of `member`: at once when one is free and nobody waits,
  // otherwise in turn (see above), or an error of kind kTooManyConns once the wait has passed.
  [[nodiscard]] utils::Status Take(const std::string& member);
  // Gives back `count` places of `member`: its connections were closed.
  void Give(const std::string& member, int count = 1);
  // A pool kept a connection idle: a waiter may take its place back.
  void ConnectionIdled();

  // Closes the connections of every enrolled pool that have been idle longer than its idle time;
  // at most once a second, whoever calls.
  void SweepIdle();

  [[nodiscard]] const Limits& limits() const { return limits_; }
  [[nodiscard]] int Used() const;
  [[nodiscard]] int HeldBy(const std::string& member) const;

 private:
  struct Waiter {
    std::string member;
    std::uint64_t arrival;
  };
  struct Enrolled {
    std::weak_ptr<Pool> pool;
    std::string member;
  };

  // The waiter first in turn; call with the lock held and at least one waiter.
  [[nodiscard]] std::list<Waiter>::const_iterator firstInTurn() const;
  // Closes one idle connection, of the member that holds the most places; false when no pool
  // has one. Call without the lock.
  bool reclaimIdle();
  // The enrolled pools still alive, each with the places its member holds. Call without the lock.
  [[nodiscard]] std::vector<std::pair<std::shared_ptr<Pool>, int>> livePools();

  const Limits limits_;
  mutable std::mutex mu_;
  std::condition_variable changed_;         // signalled when places come free or waiters leave
  int used_ = 0;                            // guarded by mu_
  std::map<std::string, int> held_;         // guarded by mu_: places per member
  std::list<Waiter> waiters_;               // guarded by mu_
  std::uint64_t arrivals_ = 0;              // guarded by mu_
  bool reclaiming_ = false;                 // guarded by mu_: a waiter is closing an idle one
  std::vector<Enrolled> pools_;             // guarded by mu_
  std::atomic<int> waiting_{0};             // the size of waiters_, read without the lock
  std::atomic<std::int64_t> lastSweep_{0};  // steady-clock milliseconds of the last sweep
};

// The error of a wait for a place that passed, or of a server that refused a connection.
[[nodiscard]] bool IsConnectionLimit(const utils::Error& error);

}  // namespace qivo::sql

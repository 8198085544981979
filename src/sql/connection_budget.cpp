/*
 * Hands out a fixed number of connection places and queues whoever finds none free. Take grants a
 * place at once or joins waiters_, where the first in turn has an idle connection closed through
 * reclaimIdle while the rest sleep on changed_. Give, ConnectionIdled and a departing waiter wake
 * the sleepers to look again. Counts, queue and enrolled pools share mu_, which is released before
 * a pool is called, since a pool that answers with Give needs that same lock.
 */
#include "sql/connection_budget.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "sql/pool.hpp"

namespace qivo::sql {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kSweepEvery{1000};

std::int64_t nowMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool IsConnectionLimit(const utils::Error& error) {
  return error.kind() == utils::ErrorKind::kTooManyConns;
}

ConnectionBudget::ConnectionBudget(Limits limits) : limits_(limits) {}

void ConnectionBudget::Enrol(const std::shared_ptr<Pool>& pool, const std::string& member) {
  const std::lock_guard lock(mu_);
  // The budget holds pools weakly and keeps none alive; entries of destroyed pools are dropped
  // when the next one enrols.
  std::erase_if(pools_, [](const Enrolled& e) { return e.pool.expired(); });
  pools_.push_back({pool, member});
}

// A member missing from held_ counts as 0. If A holds 3 and came first, and B and then C came
// holding 0, B is served first.
std::list<ConnectionBudget::Waiter>::const_iterator ConnectionBudget::firstInTurn() const {
  return std::min_element(waiters_.begin(), waiters_.end(),
                          [this](const Waiter& a, const Waiter& b) {
                            const auto heldA = held_.find(a.member);
                            const auto heldB = held_.find(b.member);
                            const int ha = heldA == held_.end() ? 0 : heldA->second;
                            const int hb = heldB == held_.end() ? 0 : heldB->second;
                            return ha != hb ? ha < hb : a.arrival < b.arrival;
                          });
}

utils::Status ConnectionBudget::Take(const std::string& member) {
  std::unique_lock lock(mu_);
  const auto grant = [&] {
    ++used_;
    ++held_[member];
  };
  // A free place is not enough while others queue: a newcomer would overtake them.
  if (waiters_.empty() && used_ < limits_.total) {
    grant();
    return {};
  }
  const auto me = waiters_.insert(waiters_.end(), Waiter{member, arrivals_++});
  waiting_.store(static_cast<int>(waiters_.size()));
  const auto leave = [&] {
    waiters_.erase(me);
    waiting_.store(static_cast<int>(waiters_.size()));
    changed_.notify_all();  // the next in turn may go now
  };
  const auto deadline = Clock::now() + limits_.wait;
  for (;;) {
    const bool myTurn = firstInTurn() == me;
    if (myTurn && used_ < limits_.total) {
      leave();
      grant();
      return {};
    }
    // The flag stays set while the lock is released, so a second waiter that becomes first
    // meanwhile does not close another connection.
    if (myTurn && !reclaiming_) {
      reclaiming_ = true;
      lock.unlock();
      const bool freed = reclaimIdle();
      lock.lock();
      reclaiming_ = false;
      // Checks again instead of sleeping: the wake-up for the freed place may have come while this
      // thread was not yet waiting.
      if (freed) continue;
    }
    // A timeout that meets a free place in this waiter's turn is no failure; the loop runs again
    // and takes it.
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout &&
        !(firstInTurn() == me && used_ < limits_.total)) {
      leave();
      return utils::Error(
          utils::ErrorKind::kTooManyConns,
          fmt::format("sql: las {} conexiones del agente estan en uso", limits_.total));
    }
  }
}

void ConnectionBudget::Give(const std::string& member, int count) {
  if (count <= 0) return;
  {
    const std::lock_guard lock(mu_);
    used_ -= count;
    if (auto it = held_.find(member); it != held_.end()) {
      it->second -= count;
      if (it->second <= 0) held_.erase(it);
    }
  }
  changed_.notify_all();
}

void ConnectionBudget::ConnectionIdled() {
  if (waiting_.load() == 0) return;
  const std::lock_guard lock(mu_);  // a waiter between its check and its wait sees this
  changed_.notify_all();
}

std::vector<std::pair<std::shared_ptr<Pool>, int>> ConnectionBudget::livePools() {
  std::vector<std::pair<std::shared_ptr<Pool>, int>> live;
  const std::lock_guard lock(mu_);
  for (const Enrolled& enrolled : pools_) {
    if (auto pool = enrolled.pool.lock()) {
      const auto held = held_.find(enrolled.member);
      live.emplace_back(std::move(pool), held == held_.end() ? 0 : held->second);
    }
  }
  return live;
}

bool ConnectionBudget::reclaimIdle() {
  auto live = livePools();
  // With members at 2, 5 and 5 places, the pools at 5 are tried first, in enrolment order, and
  // any_of stops at the first that closes a connection.
  std::stable_sort(live.begin(), live.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return std::any_of(live.begin(), live.end(),
                     [](const auto& entry) { return entry.first->CloseOldestIdle(); });
}

void ConnectionBudget::SweepIdle() {
  const std::int64_t now = nowMilliseconds();
  std::int64_t last = lastSweep_.load();
  // After a sweep at 5000, a call at 5999 returns and one at 6000 goes on. Of several threads that
  // get this far together, the exchange lets one through.
  if (now - last < kSweepEvery.count() || !lastSweep_.compare_exchange_strong(last, now)) return;
  const auto at = Clock::now();
  for (const auto& entry : livePools()) entry.first->CloseExpiredIdle(at);
}

int ConnectionBudget::Used() const {
  const std::lock_guard lock(mu_);
  return used_;
}

int ConnectionBudget::HeldBy(const std::string& member) const {
  const std::lock_guard lock(mu_);
  const auto held = held_.find(member);
  return held == held_.end() ? 0 : held->second;
}

}  // namespace qivo::sql

/*
 * Counts running inserts, running reads and waiting reads under one mutex; whoever brings a
 * running count to zero wakes the waiters of both kinds.
 */
#include "location/insert_order.hpp"

namespace qivo::location {

InsertOrder::Inserting::Inserting(InsertOrder& gate, Admitted) : gate_(gate) {}

std::unique_ptr<InsertOrder::Inserting> InsertOrder::WaitInserting(
    std::chrono::milliseconds limit) {
  {
    std::unique_lock lock(mutex_);
    // The wait releases the mutex and rechecks both counts on waking; a timeout returns before
    // anything is counted.
    if (!changed_.wait_for(lock, limit, [&] { return reading_ == 0 && readersWaiting_ == 0; }))
      return nullptr;
    ++inserting_;
  }
  return std::unique_ptr<Inserting>(new Inserting(*this, Inserting::Admitted{}));
}

std::unique_ptr<InsertOrder::Inserting> InsertOrder::TryInserting() {
  {
    const std::lock_guard lock(mutex_);
    if (reading_ != 0 || readersWaiting_ != 0) return nullptr;
    ++inserting_;
  }
  return std::unique_ptr<Inserting>(new Inserting(*this, Inserting::Admitted{}));
}

InsertOrder::Inserting::~Inserting() {
  {
    std::lock_guard lock(gate_.mutex_);
    // Only the last insert out can let a read start.
    if (--gate_.inserting_ != 0) return;
  }
  gate_.changed_.notify_all();
}

InsertOrder::Reading::Reading(InsertOrder& gate) : gate_(gate) {
  std::unique_lock lock(gate_.mutex_);
  // Counted before waiting, so new inserts are refused from now on.
  ++gate_.readersWaiting_;
  gate_.changed_.wait(lock, [&] { return gate_.inserting_ == 0; });
  // Both counts change under one lock, so no insert slips in between.
  --gate_.readersWaiting_;
  ++gate_.reading_;
}

InsertOrder::Reading::~Reading() {
  {
    std::lock_guard lock(gate_.mutex_);
    if (--gate_.reading_ != 0) return;
  }
  gate_.changed_.notify_all();
}

}  // namespace qivo::location

#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace qivo::location {

// Keeps the reads of the event queue from seeing a later event without an earlier one.
//
// MariaDB hands out AUTO_INCREMENT ids when a row is inserted but makes rows visible when they
// commit, and concurrent posts commit in any order: a read that runs while id 41 is still being
// inserted can see 42 alone, and the passes would then apply and send 42 before 41. Inserts may
// run together, and reads may run together, but a read waits until no insert is in flight, so
// every read sees a gap-free prefix of the ids handed out so far. A waiting read holds back new
// inserts, so a steady stream of posts cannot keep the passes waiting for ever; inserts are short
// (one statement), so a read waits at most for the inserts already started.
class InsertOrder {
 public:
  // Held for the whole of one insert, commit included.
  class Inserting {
   public:
    ~Inserting();
    Inserting(const Inserting&) = delete;
    Inserting& operator=(const Inserting&) = delete;

   private:
    friend class InsertOrder;
    struct Admitted {};
    Inserting(InsertOrder& gate, Admitted);

    InsertOrder& gate_;
  };

  // The hold of an insert once no read runs or waits; null when that took longer than `limit`. A
  // read that hangs with its server must not hold a post past the time it may wait for an answer.
  [[nodiscard]] std::unique_ptr<Inserting> WaitInserting(std::chrono::milliseconds limit);
  // The hold of an insert that goes on after the call that started it, without waiting: null when
  // a read is running or waiting, since only a thread that may block can wait for it to end.
  [[nodiscard]] std::unique_ptr<Inserting> TryInserting();

  // Held for the whole of one read of the queue.
  class Reading {
   public:
    explicit Reading(InsertOrder& gate);
    ~Reading();
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

   private:
    InsertOrder& gate_;
  };

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int inserting_ = 0;
  int reading_ = 0;
  int readersWaiting_ = 0;
};

}  // namespace qivo::location

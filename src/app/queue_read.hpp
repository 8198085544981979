#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "location/mysql_queue.hpp"

namespace qivo::app {

// What the monitoring views read of a location's queue in MySQL: the number of local events not
// yet applied and the id of the oldest (0 when none), or why MySQL gave neither.
struct QueueFigures {
  std::int64_t depth = 0;
  std::int64_t oldestId = 0;
  std::optional<std::string> error;
  bool connectionRefused = false;  // the error is that no connection was to be had
};

// One read of the queue figures, made on a thread of its own so that a MySQL that hangs holds a
// view no longer than the caller's deadline: the views answer in time, with a MySQL reason. While
// a read of a database is under way every caller of that database waits for the same read, so
// reads never pile up behind a server that does not answer.
class QueueRead {
 public:
  // A read of the figures of `queue`'s database: the one under way, or a new one.
  [[nodiscard]] static std::shared_ptr<QueueRead> Of(const location::MySqlQueue& queue);

  // The figures once read, or an error when `deadline` passes first.
  [[nodiscard]] QueueFigures WaitUntil(std::chrono::steady_clock::time_point deadline);

  explicit QueueRead(location::MySqlQueue queue) : queue_(std::move(queue)) {}

 private:
  void run();

  location::MySqlQueue queue_;  // a copy: it shares the location's pools
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::mutex mutex_;
  std::condition_variable finished_;
  std::optional<QueueFigures> figures_;  // guarded by mutex_; set once read
};

}  // namespace qivo::app

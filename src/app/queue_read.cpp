#include "app/queue_read.hpp"

#include <fmt/format.h>

#include <map>
#include <thread>

#include "sql/value.hpp"

namespace qivo::app {
namespace {

std::mutex underWayMutex;
// The read under way per database. A read holds its pool, so the address of a pool named here
// is not reused while its read can still be found.
std::map<const sql::Pool*, std::weak_ptr<QueueRead>> underWay;  // guarded by underWayMutex

QueueFigures readFigures(const location::MySqlQueue& queue) {
  QueueFigures figures;
  auto backlog = queue.GetBacklog();
  if (!backlog) {
    figures.error = backlog.error().message();
    figures.connectionRefused = sql::IsConnectionLimit(backlog.error());
    return figures;
  }
  figures.depth = backlog->depth;
  figures.oldestId = backlog->oldestId;
  return figures;
}

}  // namespace

std::shared_ptr<QueueRead> QueueRead::Of(const location::MySqlQueue& queue) {
  const sql::Pool* db = queue.DB.get();
  std::lock_guard lock(underWayMutex);
  std::erase_if(underWay, [](const auto& entry) { return entry.second.expired(); });
  if (auto current = underWay[db].lock()) {
    std::lock_guard done(current->mutex_);
    if (!current->figures_) return current;
  }
  auto read = std::make_shared<QueueRead>(queue);
  underWay[db] = read;
  std::thread([read] { read->run(); }).detach();
  return read;
}

void QueueRead::run() {
  QueueFigures figures = readFigures(queue_);
  {
    std::lock_guard lock(mutex_);
    figures_ = std::move(figures);
  }
  finished_.notify_all();
}

QueueFigures QueueRead::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (finished_.wait_until(lock, deadline, [this] { return figures_.has_value(); })) {
    return *figures_;
  }
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started_);
  QueueFigures late;
  late.error = fmt::format("MySQL no respondio en {} ms", waited.count());
  return late;
}

}  // namespace qivo::app

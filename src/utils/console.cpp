#include "utils/console.hpp"

#include <cstdlib>
#include <utility>

namespace qivo::utils {

ConsoleQueue::ConsoleQueue(std::size_t capacity, std::function<void(const std::string&)> write)
    : capacity_(capacity), write_(std::move(write)), thread_([this] { Run(); }) {}

ConsoleQueue::~ConsoleQueue() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void ConsoleQueue::Write(std::string text) {
  WriteLater([text = std::move(text)]() mutable { return std::move(text); });
}

void ConsoleQueue::WriteLater(std::function<std::string()> make) {
  bool wake = false;
  {
    const std::lock_guard lock(mutex_);
    if (lines_.size() >= capacity_) {
      ++dropped_;
      ++unreported_;
      return;
    }
    lines_.push_back(std::move(make));
    ++queued_;
    // An idle writer is woken by the first line; after that it looks again on its own, or
    // sooner when the queue is half full.
    wake = idle_ || lines_.size() == capacity_ / 2;
    if (idle_) idle_ = false;
  }
  if (wake) wake_.notify_one();
}

bool ConsoleQueue::Flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = queued_;
  flushing_ = true;
  wake_.notify_one();
  const bool done = written_.wait_for(
      lock, limit, [&] { return done_ >= target && unreported_ == 0 && !writing_; });
  flushing_ = false;
  return done;
}

std::uint64_t ConsoleQueue::dropped() const {
  const std::lock_guard lock(mutex_);
  return dropped_;
}

void ConsoleQueue::Run() {
  constexpr auto kGather = std::chrono::milliseconds(20);
  std::unique_lock lock(mutex_);
  for (;;) {
    if (lines_.empty() && unreported_ == 0 && !stopping_) {
      idle_ = true;
      wake_.wait(lock, [&] { return stopping_ || !lines_.empty() || unreported_ > 0; });
      idle_ = false;
      // Lines seldom come alone: what follows within a moment goes out in the same write.
      wake_.wait_for(lock, kGather,
                     [&] { return stopping_ || flushing_ || lines_.size() >= capacity_ / 2; });
    }
    std::deque<std::function<std::string()>> taken;
    taken.swap(lines_);
    std::string report;
    if (taken.empty() && unreported_ > 0) {
      // Told once the queue has drained: the count covers the whole stall.
      report = "[consola] " + std::to_string(std::exchange(unreported_, 0)) +
               " lineas descartadas: la consola no las leia a tiempo\n";
    } else if (taken.empty()) {
      return;  // stopping, and all is written
    }
    writing_ = true;
    lock.unlock();
    std::string text = std::move(report);
    for (auto& make : taken) text += make();
    write_(text);
    lock.lock();
    writing_ = false;
    done_ += taken.size();
    written_.notify_all();
  }
}

ConsoleQueue& Console() {
  // Never destroyed: lines may be written while other static objects are torn down.
  static ConsoleQueue* const console = [] {
    auto* queue = new ConsoleQueue(4096, [](const std::string& text) {
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    });
    std::atexit([] { (void)Console().Flush(std::chrono::seconds(1)); });
    return queue;
  }();
  return *console;
}

void ConsoleWrite(std::string text) { Console().Write(std::move(text)); }

}  // namespace qivo::utils

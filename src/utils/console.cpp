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
  {
    const std::lock_guard lock(mutex_);
    if (lines_.size() >= capacity_) {
      ++dropped_;
      ++unreported_;
      return;
    }
    lines_.push_back(std::move(text));
    ++queued_;
  }
  wake_.notify_one();
}

bool ConsoleQueue::Flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = queued_;
  return written_.wait_for(lock, limit,
                           [&] { return done_ >= target && unreported_ == 0 && !writing_; });
}

std::uint64_t ConsoleQueue::dropped() const {
  const std::lock_guard lock(mutex_);
  return dropped_;
}

void ConsoleQueue::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !lines_.empty() || unreported_ > 0; });
    std::string text;
    bool line = false;
    if (!lines_.empty()) {
      text = std::move(lines_.front());
      lines_.pop_front();
      line = true;
    } else if (unreported_ > 0) {
      // Told once the queue has drained: the count covers the whole stall.
      text = "[consola] " + std::to_string(std::exchange(unreported_, 0)) +
             " lineas descartadas: la consola no las leia a tiempo\n";
    } else {
      return;  // stopping, and all is written
    }
    writing_ = true;
    lock.unlock();
    write_(text);
    lock.lock();
    writing_ = false;
    if (line) ++done_;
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

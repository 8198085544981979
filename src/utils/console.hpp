#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace qivo::utils {

// Lines for the console, written by a thread of their own. A console that stops reading (a
// Windows console in selection mode, a pipe whose reader paused) blocks only that thread: the
// queue holds at most `capacity` lines, and lines that find it full are dropped and counted; once
// the writer catches up it writes one line saying how many were lost.
class ConsoleQueue {
 public:
  // `write` puts text on the console (standard output for the agent's own queue).
  ConsoleQueue(std::size_t capacity, std::function<void(const std::string&)> write);
  ~ConsoleQueue();  // writes what is queued, then ends the thread
  ConsoleQueue(const ConsoleQueue&) = delete;
  ConsoleQueue& operator=(const ConsoleQueue&) = delete;

  // Never waits for the console. The writer collects what comes within a few milliseconds and
  // writes it at once, so a busy server does not wake it for every line.
  void Write(std::string text);
  // The same for text that `make` forms on the writer's thread: the caller pays for the copy of
  // what it captures, not for the formatting.
  void WriteLater(std::function<std::string()> make);
  // Waits until every line queued so far is written, and the count of dropped lines with them,
  // `limit` at most; false when time ran out.
  bool Flush(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // The lines dropped since the start.
  [[nodiscard]] std::uint64_t dropped() const;

 private:
  void Run();

  const std::size_t capacity_;
  const std::function<void(const std::string&)> write_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable written_;
  std::deque<std::function<std::string()>> lines_;
  std::uint64_t queued_ = 0;      // lines accepted since the start
  std::uint64_t done_ = 0;        // of those, the lines written
  std::uint64_t dropped_ = 0;     // lines dropped since the start
  std::uint64_t unreported_ = 0;  // dropped lines the console has not been told of yet
  bool writing_ = false;          // the writer is at the console
  bool idle_ = false;             // the writer waits for a first line, nothing queued
  bool flushing_ = false;         // someone waits for the queue to be written
  bool stopping_ = false;
  std::thread thread_;
};

// The agent's console: standard output, 4,096 lines queued at most. Lives until the process ends;
// what is queued at exit is written first (a second at most).
ConsoleQueue& Console();

// Console().Write(text).
void ConsoleWrite(std::string text);

}  // namespace qivo::utils

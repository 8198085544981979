#include "utils/console.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <numeric>
#include <vector>

namespace qivo::utils {
namespace {

// A console that does not read: every write waits until the test lets it go on.
class StalledConsole {
 public:
  void Write(const std::string& text) {
    std::unique_lock lock(mutex_);
    reading_.wait(lock, [&] { return open_; });
    written_.push_back(text);
  }
  void Open() {
    {
      const std::lock_guard lock(mutex_);
      open_ = true;
    }
    reading_.notify_all();
  }
  std::vector<std::string> written() {
    const std::lock_guard lock(mutex_);
    return written_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable reading_;
  bool open_ = false;
  std::vector<std::string> written_;
};

TEST(ConsoleQueue, AStalledConsoleCostsDroppedLinesNotAWaitingWriter) {
  StalledConsole console;
  ConsoleQueue queue(3, [&](const std::string& text) { console.Write(text); });
  queue.Write("0\n");
  // The writer thread takes line 0 and waits on the console; three more fill the queue.
  EXPECT_FALSE(queue.Flush(std::chrono::milliseconds(100)));
  for (int i = 1; i < 10; ++i) queue.Write(std::to_string(i) + "\n");  // returns at once
  EXPECT_EQ(queue.dropped(), 6u);
  console.Open();
  ASSERT_TRUE(queue.Flush());
  queue.Write("10\n");
  ASSERT_TRUE(queue.Flush());
  // What waited in the queue goes out in one write.
  EXPECT_EQ(console.written(),
            (std::vector<std::string>{
                "0\n", "1\n2\n3\n",
                "[consola] 6 lineas descartadas: la consola no las leia a tiempo\n", "10\n"}));
  EXPECT_EQ(queue.dropped(), 6u);  // counted since the start
}

TEST(ConsoleQueue, WhatIsQueuedIsWrittenBeforeTheQueueEnds) {
  std::vector<std::string> written;
  {
    ConsoleQueue queue(100, [&](const std::string& text) { written.push_back(text); });
    for (int i = 0; i < 50; ++i) queue.Write("x");
  }
  EXPECT_EQ(std::accumulate(written.begin(), written.end(), std::string()), std::string(50, 'x'));
}

}  // namespace
}  // namespace qivo::utils

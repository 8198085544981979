/*
 * Takes one-byte range locks for tables and sets where those bytes lie. AcquireLock polls
 * File::TryLock until it succeeds, fails outright or runs out of budget, and hands the byte over
 * as a HeldLock, which unlocks it when destroyed. HeldLock keeps a plain File pointer, so the File
 * must outlive it and stay in place.
 */
#include "dbf/table/lock.hpp"

#include <algorithm>
#include <thread>
#include <utility>

namespace qivo::dbf {

LockLayout LockLayoutFor(bool hasStructuralIndex, std::uint16_t headerLength,
                         std::uint16_t recordLength) {
  LockLayout layout;
  layout.headerLength = headerLength;
  layout.recordLength = recordLength;
  if (hasStructuralIndex) {
    // Record locks count down from the header's byte: record 5 is at 0x7FFFFFF9.
    layout.header = 0x7FFFFFFE;
    layout.descending = true;
    layout.recordBase = 0x7FFFFFFE;
  } else {
    layout.header = 0x40000000;
    layout.descending = false;
    layout.recordBase = 0x40000000;
  }
  return layout;
}

HeldLock::HeldLock(HeldLock&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), offset_(other.offset_) {}

HeldLock& HeldLock::operator=(HeldLock&& other) noexcept {
  if (this != &other) {
    // The lock held so far goes first; its offset is overwritten next.
    Release();
    file_ = std::exchange(other.file_, nullptr);
    offset_ = other.offset_;
  }
  return *this;
}

HeldLock::~HeldLock() { Release(); }

void HeldLock::Release() {
  if (file_ != nullptr) {
    file_->Unlock(offset_, 1);
    file_ = nullptr;
  }
}

Result<HeldLock> AcquireLock(File& file, std::uint64_t offset, LockMode mode,
                             const LockPolicy& policy, ErrorKind busy,
                             const std::string& busyMessage) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + policy.budget();
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    auto taken = file.TryLock(offset, 1, mode);
    if (!taken) return taken.error();
    if (*taken) return HeldLock(&file, offset);
    const auto now = Clock::now();
    if (now >= deadline) return Error(busy, busyMessage);
    // The extra millisecond carries the last sleep past the deadline, so one final attempt follows
    // it.
    std::this_thread::sleep_for(
        std::min<Clock::duration>(pause, deadline - now + std::chrono::milliseconds(1)));
    pause = std::min(pause * 2,
                     std::chrono::duration_cast<std::chrono::milliseconds>(LockPolicy::kInterval));
  }
}

}  // namespace qivo::dbf

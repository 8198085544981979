#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "dbf/table/error.hpp"
#include "dbf/table/file.hpp"

namespace qivo::dbf {

// How long to insist on a lock that someone else holds: FoxPro's SET REPROCESS TO n, n further
// attempts about a third of a second apart. The waiting time is what a FoxPro user would see;
// within it the lock is tried more often at first (1 ms, doubling up to the interval), so that the
// locks FoxPro holds only for the blink of an append do not cost a third of a second each.
struct LockPolicy {
  static constexpr std::chrono::milliseconds kInterval{333};
  // Retries after the first attempt; FoxPro's REPROCESS count.
  int retries = 3;
  // SET REPROCESS TO n SECONDS: insist for this long instead (when positive).
  std::chrono::milliseconds duration{0};

  [[nodiscard]] std::chrono::milliseconds budget() const {
    return duration.count() > 0 ? duration : kInterval * (retries > 0 ? retries : 0);
  }
};

// FoxPro's lock bytes: one byte far beyond the data for the header (appends) and one per record.
struct LockLayout {
  std::uint64_t header = 0;
  // Record n is locked at recordBase - n (step -1) or recordBase + headerLength +
  // (n-1)*recordLength.
  bool descending = true;
  std::uint64_t recordBase = 0;
  std::uint64_t headerLength = 0;
  std::uint64_t recordLength = 0;

  [[nodiscard]] std::uint64_t RecordOffset(std::uint32_t recno) const {
    return descending ? recordBase - recno : recordBase + headerLength + (recno - 1) * recordLength;
  }
};

// Visual FoxPro's layout for tables with a structural index, Harbour's "VFP" one for the others.
LockLayout LockLayoutFor(bool hasStructuralIndex, std::uint16_t headerLength,
                         std::uint16_t recordLength);

// The byte FoxPro locks in a memo (.fpt) or index (.cdx) file while it changes it.
inline constexpr std::uint64_t kCompanionLockOffset = 0x7FFFFFFE;

// A held byte-range lock, released when the object goes.
class HeldLock {
 public:
  HeldLock() = default;
  HeldLock(File* file, std::uint64_t offset) : file_(file), offset_(offset) {}
  HeldLock(HeldLock&& other) noexcept;
  HeldLock& operator=(HeldLock&& other) noexcept;
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock();

  void Release();

 private:
  File* file_ = nullptr;
  std::uint64_t offset_ = 0;
};

// Takes the one-byte lock at `offset`, retrying under `policy`. When it stays taken the error is
// of kind `busy` with the text `busyMessage`.
Result<HeldLock> AcquireLock(File& file, std::uint64_t offset, LockMode mode,
                             const LockPolicy& policy, ErrorKind busy,
                             const std::string& busyMessage);

}  // namespace qivo::dbf

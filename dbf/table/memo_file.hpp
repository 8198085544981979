#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "dbf/table/error.hpp"
#include "dbf/table/file.hpp"
#include "dbf/table/journal.hpp"
#include "dbf/table/lock.hpp"

namespace qivo::dbf {

// Memo block types of an .fpt.
inline constexpr std::uint32_t kMemoPicture = 0;
inline constexpr std::uint32_t kMemoText = 1;
inline constexpr std::uint32_t kMemoObject = 2;

inline constexpr std::uint32_t kFptHeaderSize = 512;
inline constexpr std::uint16_t kDefaultMemoBlockSize = 64;
// Harbour's memo driver locks this byte (length 1) of the .fpt around every block allocation.
inline constexpr std::uint64_t kHarbourMemoLockOffset = 0;

struct MemoData {
  std::uint32_t type = kMemoText;
  std::string bytes;
};

// The memo file beside a table: FoxPro's .fpt (blocks with a type and length) or dBASE III's .dbt
// (512-byte blocks, text ending at 0x1A).
class MemoFile {
 public:
  enum class Format { kFpt, kDbt };

  static Result<MemoFile> Open(const std::filesystem::path& path, File::Access access,
                               Format format);

  // The memo starting at `block` (block 0 is no memo and is never asked for).
  [[nodiscard]] Result<MemoData> Read(std::uint32_t block) const;
  // Stores the memo that replaces the one starting at `previous` (0 for none), under the memo
  // file's lock, and gives the block the field is to point to: `previous` itself when the memo
  // there is the same, or when the new one fits in its blocks and is written over it; else the
  // first block of a new memo after the last one. Space a memo no longer uses stays behind, as
  // FoxPro leaves it until PACK MEMO.
  // A new memo is written at once (nothing points to it until the record does) and synced by
  // SyncAppended before the statement writes the records that point to it. A memo written over
  // its old blocks is added to `plan` instead, to be committed with the record.
  // The lock is FoxPro's byte together with Harbour's (byte 0), so that neither engine allocates
  // the same blocks at the same time.
  [[nodiscard]] Result<std::uint32_t> Write(std::uint32_t type, std::string_view data,
                                            std::uint32_t previous, const LockPolicy& policy,
                                            CommitPlan& plan);

  // Makes the memos appended since the last call durable: one sync for all the memos of a
  // statement, before its commit writes the records (or the journal) that point to them.
  [[nodiscard]] Status SyncAppended();

  [[nodiscard]] std::uint32_t blockSize() const noexcept { return blockSize_; }
  [[nodiscard]] Format format() const noexcept { return format_; }
  [[nodiscard]] File& file() noexcept { return file_; }

 private:
  MemoFile(File file, Format format, std::uint32_t blockSize)
      : file_(std::move(file)), format_(format), blockSize_(blockSize) {}

  // A memo's blocks as they are written: type, length, data, zeros to the end of the last block.
  [[nodiscard]] std::string blocksOf(std::uint32_t type, std::string_view data) const;
  // Writes after the last memo; the caller holds the lock.
  [[nodiscard]] Result<std::uint32_t> append(std::uint32_t type, std::string_view data);

  File file_;
  Format format_;
  std::uint32_t blockSize_;
  bool appendedUnsynced_ = false;  // memos appended and not yet synced
};

// The 512 header bytes of an empty .fpt.
std::string EmptyFptHeader(std::uint16_t blockSize);
// Whether the .fpt at `path` holds no memo: its header (or less) and nothing ever written after.
[[nodiscard]] Result<bool> FptHoldsNoMemo(const std::filesystem::path& path);

}  // namespace qivo::dbf

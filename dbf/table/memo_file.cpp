/*
 * Reads memos from FoxPro .fpt and dBASE III .dbt files, and stores new ones in .fpt files only. A
 * memo is addressed by its block number, which times the block size gives its byte offset. Storing
 * one keeps the old block, plans an overwrite of it in the statement's commit plan, or appends to
 * the file at once. Appended memos bypass that plan, so SyncAppended has to run before the record
 * pointing to them is written.
 */
#include "dbf/table/memo_file.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "dbf/table/table_header.hpp"

namespace qivo::dbf {
namespace {

constexpr std::uint32_t kDbtBlockSize = 512;

Error damagedMemo(const File& file, const std::string& what) {
  return {ErrorKind::kDamaged,
          "Damaged memo file " + file.path().filename().string() + ": " + what};
}

// Rounds up to whole blocks: with 64-byte blocks, 64 bytes give 127 / 64 = 1 and 65 give 128 / 64
// = 2. The block size must not be 0.
std::uint32_t blocksFor(std::uint64_t bytes, std::uint32_t blockSize) {
  return static_cast<std::uint32_t>((bytes + blockSize - 1) / blockSize);
}

}  // namespace

Result<MemoFile> MemoFile::Open(const std::filesystem::path& path, File::Access access,
                                Format format) {
  auto file = File::Open(path, access);
  if (!file) return file.error();
  // The block size of a .dbt is fixed, so its header is not read and a file that is too short
  // shows up only in Read.
  if (format == Format::kDbt) return MemoFile(std::move(*file), format, kDbtBlockSize);
  std::uint8_t header[8];
  auto got = file->ReadAt(0, header, sizeof header);
  if (!got) return got.error();
  if (*got < sizeof header) return damagedMemo(*file, "shorter than its header");
  // Stored high byte first: 0x00 0x40 means blocks of 64 bytes.
  const std::uint32_t blockSize = static_cast<std::uint32_t>(header[6] << 8 | header[7]);
  if (blockSize == 0) return damagedMemo(*file, "block size 0");
  return MemoFile(std::move(*file), format, blockSize);
}

Result<MemoData> MemoFile::Read(std::uint32_t block) const {
  auto size = file_.Size();
  if (!size) return size.error();
  const std::uint64_t offset = static_cast<std::uint64_t>(block) * blockSize_;
  const std::uint64_t firstData = format_ == Format::kDbt ? kDbtBlockSize : kFptHeaderSize;
  // Block 0 always lies in the header and is refused, which leaves 0 free to mean "no memo" in
  // Write.
  if (offset < firstData || offset >= *size) {
    return damagedMemo(file_, "block " + std::to_string(block) + " is outside the file");
  }
  MemoData memo;
  if (format_ == Format::kDbt) {
    // dBASE III: the text runs until an end-of-file byte or the end of the file.
    std::vector<char> chunk(kDbtBlockSize);
    // A text of 700 bytes takes two rounds: 512 bytes, then 188 up to the end mark.
    for (std::uint64_t at = offset; at < *size; at += chunk.size()) {
      auto got = file_.ReadAt(at, chunk.data(), chunk.size());
      if (!got) return got.error();
      const char* end = std::find(chunk.data(), chunk.data() + *got, static_cast<char>(kEndOfFile));
      memo.bytes.append(chunk.data(), static_cast<std::size_t>(end - chunk.data()));
      if (end != chunk.data() + *got || *got < chunk.size()) break;
    }
    return memo;
  }
  std::uint8_t head[8];
  auto got = file_.ReadAt(offset, head, sizeof head);
  if (!got) return got.error();
  if (*got < sizeof head)
    return damagedMemo(file_, "memo at block " + std::to_string(block) + " is cut short");
  memo.type = ReadU32BE(head);
  const std::uint32_t length = ReadU32BE(head + 4);
  // Checked before the resize, so that a damaged length cannot ask for gigabytes of memory. In a
  // file of 1024 bytes, a memo at offset 512 can hold at most 1024 - 512 - 8 = 504.
  if (length > *size - offset - sizeof head) {
    return damagedMemo(file_, "memo at block " + std::to_string(block) + " claims " +
                                  std::to_string(length) + " bytes beyond the end of the file");
  }
  memo.bytes.resize(length);
  got = file_.ReadAt(offset + sizeof head, memo.bytes.data(), length);
  if (!got) return got.error();
  if (*got != length)
    return damagedMemo(file_, "memo at block " + std::to_string(block) + " is cut short");
  return memo;
}

// Builds the memo as it lies on disk: type, length, data, then zeros to the end of its last block.
// With 64-byte blocks, 100 bytes of data make 108 with the head, so 128 are written.
std::string MemoFile::blocksOf(std::uint32_t type, std::string_view data) const {
  std::string bytes(static_cast<std::size_t>(blocksFor(8 + data.size(), blockSize_)) * blockSize_,
                    '\0');
  WriteU32BE(reinterpret_cast<std::uint8_t*>(bytes.data()), type);
  WriteU32BE(reinterpret_cast<std::uint8_t*>(bytes.data()) + 4,
             static_cast<std::uint32_t>(data.size()));
  std::memcpy(bytes.data() + 8, data.data(), data.size());
  return bytes;
}

// Returns the block the record must point to, which may be `previous` itself.
Result<std::uint32_t> MemoFile::Write(std::uint32_t type, std::string_view data,
                                      std::uint32_t previous, const LockPolicy& policy,
                                      CommitPlan& plan) {
  if (format_ == Format::kDbt) {
    return Error(ErrorKind::kNotSupported, "Writing dBASE III memo files (.dbt) is not supported");
  }
  // Both locks last until the return, so that no other writer honouring either one can claim the
  // same free block while append reads and moves the pointer.
  auto lock =
      AcquireLock(file_, kCompanionLockOffset, LockMode::kExclusive, policy, ErrorKind::kFileInUse,
                  "Memo file " + file_.path().filename().string() + " is in use by another user");
  if (!lock) return lock.error();
  auto harbourLock = AcquireLock(
      file_, kHarbourMemoLockOffset, LockMode::kExclusive, policy, ErrorKind::kFileInUse,
      "Memo file " + file_.path().filename().string() + " is in use by another user");
  if (!harbourLock) return harbourLock.error();
  if (previous != 0) {
    // A memo that cannot be read (damaged, or beyond the end) is simply not reused.
    if (auto old = Read(previous)) {
      if (old->type == type && old->bytes == data) return previous;
      // Room is counted from the old memo's present length. With 64-byte blocks, a 10-byte memo
      // has one block and can grow in place to 56 bytes; 57 are appended, and the old block is not
      // reclaimed.
      const std::uint64_t oldBlocks = blocksFor(8 + old->bytes.size(), blockSize_);
      if (blocksFor(8 + data.size(), blockSize_) <= oldBlocks) {
        // Written over the old memo with the record, through the statement's journal: a crash
        // in the middle must leave the old memo or the new one, never a mix.
        if (auto planned = plan.AddGuarded(TableFileKind::kMemo, file_,
                                           static_cast<std::uint64_t>(previous) * blockSize_,
                                           blocksOf(type, data));
            !planned) {
          return planned.error();
        }
        return previous;
      }
    }
  }
  return append(type, data);
}

// The caller holds both locks. Writing directly is possible because no record points to the new
// block yet.
Result<std::uint32_t> MemoFile::append(std::uint32_t type, std::string_view data) {
  std::uint8_t header[4];
  auto got = file_.ReadAt(0, header, sizeof header);
  if (!got) return got.error();
  if (*got < sizeof header) return damagedMemo(file_, "shorter than its header");
  const std::uint32_t next = ReadU32BE(header);
  // A pointer this low would put the memo over the header.
  if (static_cast<std::uint64_t>(next) * blockSize_ < kFptHeaderSize) {
    return damagedMemo(file_, "next free block " + std::to_string(next) + " lies in the header");
  }
  const std::string bytes = blocksOf(type, data);
  const auto blocks = static_cast<std::uint32_t>(bytes.size() / blockSize_);
  // Added in 64 bits, since a 32-bit sum would wrap and pass the check.
  if (static_cast<std::uint64_t>(next) + blocks > 0xFFFFFFFFull) {
    return Error(ErrorKind::kOutOfRange,
                 "Memo file " + file_.path().filename().string() + " is full");
  }
  // The memo first, then the pointer past it: a failure in between leaves unused space only.
  if (auto written =
          file_.WriteAt(static_cast<std::uint64_t>(next) * blockSize_, bytes.data(), bytes.size());
      !written) {
    return written.error();
  }
  // Only the first four bytes are rewritten, so the block size at bytes 6 and 7 stays.
  WriteU32BE(header, next + blocks);
  if (auto written = file_.WriteAt(0, header, sizeof header); !written) return written.error();
  // Durable before the record that will point to it is written: the statement's commit syncs
  // all the memos it appended at once (SyncAppended), before anything else.
  appendedUnsynced_ = true;
  return next;
}

// After a failed sync the flag stays set, so the next call tries again.
Status MemoFile::SyncAppended() {
  if (!appendedUnsynced_) return {};
  if (auto synced = file_.Sync(); !synced) return synced;
  appendedUnsynced_ = false;
  return {};
}

// The free pointer starts at the first block wholly past the header: block 8 for a 512-byte header
// and 64-byte blocks.
std::string EmptyFptHeader(std::uint16_t blockSize) {
  std::string header(kFptHeaderSize, '\0');
  auto* p = reinterpret_cast<std::uint8_t*>(header.data());
  WriteU32BE(p, blocksFor(kFptHeaderSize, blockSize));
  p[6] = static_cast<std::uint8_t>(blockSize >> 8);
  p[7] = static_cast<std::uint8_t>(blockSize);
  return header;
}

Result<bool> FptHoldsNoMemo(const std::filesystem::path& path) {
  auto file = File::Open(path, File::Access::kRead);
  if (!file) return file.error();
  auto size = file->Size();
  if (!size) return size.error();
  if (*size <= kFptHeaderSize) return true;  // memos start after the header
  std::uint8_t header[8];
  auto got = file->ReadAt(0, header, sizeof header);
  if (!got) return got.error();
  const std::uint32_t blockSize = static_cast<std::uint32_t>(header[6] << 8 | header[7]);
  if (*got < sizeof header || blockSize == 0) return false;  // not understood: not ours to judge
  const std::uint64_t firstFree = blocksFor(kFptHeaderSize, blockSize);
  // Both tests are needed: append writes the memo before the pointer, so a file cut short in
  // between has an untouched pointer but extra length. Padding up to the first free block does not
  // count as a memo.
  return ReadU32BE(header) <= firstFree && *size <= firstFree * blockSize;
}

}  // namespace qivo::dbf

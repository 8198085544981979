#include "dbf/table/journal.hpp"

#include <array>
#include <cstring>
#include <system_error>

#include "dbf/table/table_header.hpp"

namespace qivo::dbf {
namespace {

// "QIVOJNL1", the entry count, the entries, a 64-bit FNV-1a checksum of all that, "QIVOEND1".
// Entry: kind (1), has-before (1), two zero bytes, length (4), offset (8), the bytes, and when
// it has one the length (4) and bytes of the image it replaces. Little-endian throughout.
constexpr char kMagic[] = "QIVOJNL1";
constexpr char kEnd[] = "QIVOEND1";
constexpr std::size_t kMagicSize = 8;

std::uint64_t checksum(const char* data, std::size_t size) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= static_cast<unsigned char>(data[i]);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

void put32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}
void put64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// Reads the journal's fields, refusing anything that does not fit in it.
class Reader {
 public:
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}
  bool take(std::size_t n, std::string_view& out) {
    if (n > bytes_.size() - at_) return false;
    out = std::string_view(bytes_).substr(at_, n);
    at_ += n;
    return true;
  }
  bool number(int width, std::uint64_t& out) {
    std::string_view raw;
    if (!take(static_cast<std::size_t>(width), raw)) return false;
    out = 0;
    for (int i = width; i-- > 0;) out = out << 8 | static_cast<unsigned char>(raw[i]);
    return true;
  }
  std::size_t at() const { return at_; }

 private:
  const std::string& bytes_;
  std::size_t at_ = 0;
};

struct JournalEntry {
  TableFileKind kind;
  std::uint64_t offset;
  std::string bytes;
  std::optional<std::string> before;
};

// The entries of a whole journal; nothing when it is torn, cleared or not one of ours. A journal
// file is kept from one statement to the next, so that the bytes after the end mark may be left
// from a longer journal before.
std::optional<std::vector<JournalEntry>> decode(const std::string& bytes) {
  if (bytes.size() < 2 * kMagicSize + 12 || bytes.compare(0, kMagicSize, kMagic) != 0) {
    return std::nullopt;
  }
  Reader reader(bytes);
  std::string_view skip;
  std::uint64_t count = 0;
  if (!reader.take(kMagicSize, skip) || !reader.number(4, count)) return std::nullopt;
  std::vector<JournalEntry> entries;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t kind = 0, guarded = 0, zero = 0, length = 0, offset = 0;
    std::string_view data;
    if (!reader.number(1, kind) || !reader.number(1, guarded) || !reader.number(2, zero) ||
        !reader.number(4, length) || !reader.number(8, offset) || !reader.take(length, data) ||
        kind > static_cast<std::uint64_t>(TableFileKind::kIndex)) {
      return std::nullopt;
    }
    JournalEntry entry{static_cast<TableFileKind>(kind), offset, std::string(data), std::nullopt};
    if (guarded != 0) {
      std::uint64_t beforeLength = 0;
      std::string_view before;
      if (!reader.number(4, beforeLength) || !reader.take(beforeLength, before)) {
        return std::nullopt;
      }
      entry.before = std::string(before);
    }
    entries.push_back(std::move(entry));
  }
  const std::size_t body = reader.at();
  std::uint64_t stored = 0;
  std::string_view end;
  if (!reader.number(8, stored) || !reader.take(kMagicSize, end) ||
      end != std::string_view(kEnd, kMagicSize) || stored != checksum(bytes.data(), body)) {
    return std::nullopt;
  }
  return entries;
}

Result<std::string> readAll(const File& file) {
  auto size = file.Size();
  if (!size) return size.error();
  std::string bytes(static_cast<std::size_t>(*size), '\0');
  auto got = file.ReadAt(0, bytes.data(), bytes.size());
  if (!got) return got.error();
  bytes.resize(*got);
  return bytes;
}

Result<std::string> readRange(const File& file, std::uint64_t offset, std::size_t length) {
  std::string bytes(length, '\0');
  auto got = file.ReadAt(offset, bytes.data(), bytes.size());
  if (!got) return got.error();
  bytes.resize(*got);
  return bytes;
}

// Writes the writes of `kind` in order and syncs that file once.
template <class Writes, class FileOf>
Status writeKind(const Writes& writes, TableFileKind kind, FileOf fileOf) {
  File* touched = nullptr;
  for (const auto& write : writes) {
    if (write.kind != kind) continue;
    File* file = fileOf(write);
    if (file == nullptr) {
      return Error(ErrorKind::kNotFound, "A file the journal writes is missing");
    }
    if (auto written = file->WriteAt(write.offset, write.bytes.data(), write.bytes.size());
        !written) {
      return written;
    }
    touched = file;
  }
  return touched != nullptr ? touched->Sync() : Status{};
}

constexpr TableFileKind kOrder[] = {TableFileKind::kMemo, TableFileKind::kTable,
                                    TableFileKind::kIndex};

}  // namespace

void CommitPlan::Add(TableFileKind kind, File& file, std::uint64_t offset, std::string bytes,
                     std::optional<std::string> before) {
  writes_.push_back({kind, &file, offset, std::move(bytes), std::move(before)});
}

Status CommitPlan::AddGuarded(TableFileKind kind, File& file, std::uint64_t offset,
                              std::string bytes) {
  auto before = readRange(file, offset, bytes.size());
  if (!before) return before.error();
  Add(kind, file, offset, std::move(bytes), std::move(*before));
  return {};
}

bool CommitPlan::touches(TableFileKind kind) const {
  for (const auto& write : writes_) {
    if (write.kind == kind) return true;
  }
  return false;
}

std::filesystem::path JournalPathFor(const std::filesystem::path& table) {
  auto journal = table;
  journal += ".qjl";
  return journal;
}

std::string EncodeJournal(const CommitPlan& plan) {
  std::string out(kMagic, kMagicSize);
  put32(out, static_cast<std::uint32_t>(plan.writes().size()));
  for (const auto& write : plan.writes()) {
    out.push_back(static_cast<char>(write.kind));
    out.push_back(write.before ? 1 : 0);
    out.append(2, '\0');
    put32(out, static_cast<std::uint32_t>(write.bytes.size()));
    put64(out, write.offset);
    out += write.bytes;
    if (write.before) {
      put32(out, static_cast<std::uint32_t>(write.before->size()));
      out += *write.before;
    }
  }
  put64(out, checksum(out.data(), out.size()));
  out.append(kEnd, kMagicSize);
  return out;
}

Result<HeldLock> LockJournal(File& table, const LockPolicy& locks) {
  return AcquireLock(table, kJournalLockOffset, LockMode::kExclusive, locks, ErrorKind::kFileInUse,
                     "File is in use by another user (" + table.path().filename().string() +
                         ": its journal is locked)");
}

namespace {

// The journal file of a table, open for writing: the one kept from an earlier statement, or a new
// one whose name is made durable before anything relies on it.
Result<File> openJournal(const std::filesystem::path& journal) {
  auto kept = File::Open(journal, File::Access::kReadWrite);
  if (kept || kept.error().kind() != ErrorKind::kNotFound) return kept;
  auto created = File::CreateNew(journal);
  if (!created) return created.error();
  if (auto synced = SyncFolder(journal.parent_path()); !synced) return synced.error();
  return created;
}

// Whether the journal holds a statement not yet cleared: one whose magic is still in place.
Result<bool> holdsStatement(const File& journal) {
  char magic[kMagicSize] = {};
  auto got = journal.ReadAt(0, magic, sizeof magic);
  if (!got) return got.error();
  return *got == sizeof magic && std::memcmp(magic, kMagic, kMagicSize) == 0;
}

}  // namespace

Status CommitThroughJournal(const std::filesystem::path& journal, const CommitPlan& plan,
                            File& table, const LockPolicy& locks) {
  if (plan.empty()) return {};
  auto lock = LockJournal(table, locks);
  if (!lock) return lock.error();
  auto file = openJournal(journal);
  if (!file) return file.error();
  // Every opening replays a journal it finds: a whole one here now was left by a writer cut
  // short since this table was opened, and what this statement read may predate its replay. The
  // statement fails whole; the next one opens the table again and replays it first. One torn
  // before it was whole never reached the table and is written over.
  auto holds = holdsStatement(*file);
  if (!holds) return holds.error();
  if (*holds) {
    auto left = readAll(*file);
    if (!left) return left.error();
    if (decode(*left)) {
      return Error(ErrorKind::kFileInUse, "File is in use by another user (" +
                                              table.path().filename().string() +
                                              ": a change cut short waits for its recovery)");
    }
  }
  const std::string bytes = EncodeJournal(plan);
  if (auto written = file->WriteAt(0, bytes.data(), bytes.size()); !written) return written;
  if (auto synced = file->Sync(); !synced) return synced;
  for (const TableFileKind kind : kOrder) {
    auto written =
        writeKind(plan.writes(), kind, [](const PlannedWrite& write) { return write.file; });
    if (!written) return written;
  }
  // Every file is synced: the statement is done, and the journal has nothing left to do. It is
  // cleared, not removed (a removal and the creation of the next one cost the folder's metadata
  // each time), and not synced: should the clearing be lost in a crash, replaying the journal
  // writes the same bytes over themselves, its guards refuse it once the table or the index moved
  // on, and a writer that writes without the journal makes the clearing durable first
  // (CommitInOrder). Should the clearing fail, the statement is done all the same: the next
  // opening finds the journal whole and replays it over itself.
  const char cleared[kMagicSize] = {};
  static_cast<void>(file->WriteAt(0, cleared, sizeof cleared));
  return {};
}

Status CommitInOrder(const std::filesystem::path& journal, const CommitPlan& plan) {
  // A journal cleared but perhaps not yet on disk could come back after a crash and, its guards
  // passing again once this statement wrote the bytes it replaced back, undo this statement.
  if (auto kept = File::Open(journal, File::Access::kReadWrite)) {
    if (auto synced = kept->Sync(); !synced) return synced;
  } else if (kept.error().kind() != ErrorKind::kNotFound) {
    return kept.error();
  }
  for (const auto& write : plan.writes()) {
    if (auto written = write.file->WriteAt(write.offset, write.bytes.data(), write.bytes.size());
        !written) {
      return written;
    }
    if (auto synced = write.file->Sync(); !synced) return synced;
  }
  return {};
}

bool JournalPending(const std::filesystem::path& journal) {
  auto file = File::Open(journal, File::Access::kRead);
  if (!file) return file.error().kind() != ErrorKind::kNotFound;
  auto holds = holdsStatement(*file);
  auto size = file->Size();
  // Shorter than its magic, it was cut short before it held anything: torn, still to be cleared.
  return !holds || *holds || !size || *size < kMagicSize;
}

Result<JournalOutcome> ReplayJournal(const std::filesystem::path& path, const JournalFiles& files) {
  auto journal = File::Open(path, File::Access::kReadWrite);
  if (!journal) {
    if (journal.error().kind() == ErrorKind::kNotFound) return JournalOutcome::kNone;
    return journal.error();
  }
  auto holds = holdsStatement(*journal);
  if (!holds) return holds.error();
  auto size = journal->Size();
  if (!size) return size.error();
  // Cleared by the writer that finished with it, and kept for the next statement.
  if (!*holds && *size >= kMagicSize) return JournalOutcome::kNone;
  auto bytes = readAll(*journal);
  if (!bytes) return bytes.error();
  const auto entries = decode(*bytes);
  const auto fileOf = [&](const JournalEntry& entry) -> File* {
    switch (entry.kind) {
      case TableFileKind::kMemo:
        return files.memo;
      case TableFileKind::kTable:
        return files.table;
      case TableFileKind::kIndex:
        return files.index;
    }
    return nullptr;
  };
  JournalOutcome outcome = JournalOutcome::kTorn;
  if (entries) {
    outcome = JournalOutcome::kReplayed;
    for (const auto& entry : *entries) {
      if (!entry.before) continue;
      File* file = fileOf(entry);
      if (file == nullptr)
        return Error(ErrorKind::kNotFound, "A file the journal writes is missing");
      auto now = readRange(*file, entry.offset, entry.bytes.size());
      if (!now) return now.error();
      if (*now != *entry.before && *now != entry.bytes) {
        outcome = JournalOutcome::kOutdated;
        break;
      }
    }
    if (outcome == JournalOutcome::kReplayed) {
      for (const TableFileKind kind : kOrder) {
        if (auto written = writeKind(*entries, kind, fileOf); !written) return written.error();
      }
    }
  }
  // Cleared, and that made durable before anything else is written: the journal is done with.
  const char cleared[kMagicSize] = {};
  if (auto written = journal->WriteAt(0, cleared, sizeof cleared); !written) {
    return written.error();
  }
  if (auto synced = journal->Sync(); !synced) return synced.error();
  return outcome;
}

}  // namespace qivo::dbf

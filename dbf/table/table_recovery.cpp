/*
 * Finishes or discards a statement that was interrupted, working on the table together with its
 * memo and index files. With no pending journal it returns before opening or locking anything.
 * Otherwise it opens the files for writing, locks the index if there is one, then the journal, and
 * replays.
 */
#include "dbf/table/table_recovery.hpp"

#include <optional>
#include <string>
#include <system_error>

#include "dbf/table/companion.hpp"
#include "dbf/table/table_header.hpp"

namespace qivo::dbf {
namespace {

// A companion that does not exist gives an empty optional, not an error; one that exists but
// cannot be opened fails the recovery.
Result<std::optional<File>> openCompanion(const std::filesystem::path& table,
                                          const std::string& extension) {
  const auto path = FindCompanion(table, extension);
  if (!path) return std::optional<File>{};
  auto file = File::Open(*path, File::Access::kReadWrite);
  if (!file) return file.error();
  return std::optional<File>(std::move(*file));
}

}  // namespace

Result<JournalOutcome> RecoverTable(const std::filesystem::path& path, const LockPolicy& locks) {
  const auto journal = JournalPathFor(path);
  // A journal kept cleared between statements needs no lock to be seen done with.
  if (!JournalPending(journal)) return JournalOutcome::kNone;
  const std::string name = path.filename().string();
  auto table = File::Open(path, File::Access::kReadWrite);
  if (!table) return table.error();
  const bool container = IsDatabaseContainer(path);
  auto memo = openCompanion(path, container ? ".dct" : ".fpt");
  if (!memo) return memo.error();
  auto index = openCompanion(path, container ? ".dcx" : ".cdx");
  if (!index) return index.error();
  // Declared outside the block so the lock lasts through the replay, and after the files so it is
  // released before they close.
  std::optional<HeldLock> indexLock;
  if (*index) {
    auto lock = AcquireLock(**index, kCompanionLockOffset, LockMode::kExclusive, locks,
                            ErrorKind::kFileInUse,
                            "File is in use by another user (index of " + name + ")");
    if (!lock) return lock.error();
    indexLock.emplace(std::move(*lock));
  }
  // The journal's own lock, as its writer held it (after the index lock, in the writers' order).
  auto journalLock = LockJournal(*table, locks);
  if (!journalLock) return journalLock.error();
  // These pointers borrow the local files; null stands for a companion the table does not have.
  JournalFiles files{&*table, *memo ? &**memo : nullptr, *index ? &**index : nullptr};
  return ReplayJournal(journal, files);
}

}  // namespace qivo::dbf

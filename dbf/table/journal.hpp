#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dbf/table/error.hpp"
#include "dbf/table/file.hpp"
#include "dbf/table/lock.hpp"

namespace qivo::dbf {

// The files of one table a statement writes.
enum class TableFileKind : std::uint8_t { kMemo = 0, kTable = 1, kIndex = 2 };

struct PlannedWrite {
  TableFileKind kind = TableFileKind::kTable;
  File* file = nullptr;
  std::uint64_t offset = 0;
  std::string bytes;
  // What the bytes there are before the statement (as many as `bytes`, fewer at the end of the
  // file). A journal is replayed only over bytes that are still these or already the new ones:
  // anything else means another user changed the table after the crash, and the journal is old.
  std::optional<std::string> before;
};

// The writes of one statement, made durable together: memo blocks first, then the table's records
// and header, then the index pages, each file synced before the next one is written.
class CommitPlan {
 public:
  void Add(TableFileKind kind, File& file, std::uint64_t offset, std::string bytes,
           std::optional<std::string> before = std::nullopt);
  // The same, with `before` read from the file now.
  [[nodiscard]] Status AddGuarded(TableFileKind kind, File& file, std::uint64_t offset,
                                  std::string bytes);

  [[nodiscard]] const std::vector<PlannedWrite>& writes() const noexcept { return writes_; }
  [[nodiscard]] bool empty() const noexcept { return writes_.empty(); }
  [[nodiscard]] bool touches(TableFileKind kind) const;

 private:
  std::vector<PlannedWrite> writes_;
};

// The journal beside a table: `arts.dbf` keeps `arts.dbf.qjl` while a statement commits.
[[nodiscard]] std::filesystem::path JournalPathFor(const std::filesystem::path& table);

// Makes the plan durable as a whole (redo journal): every new image is written to the journal
// and synced before anything is written in place; then the files are written and synced in
// order, and the journal cleared (its magic zeroed: the file is kept for the next statement, so
// that a statement costs no creation, removal or folder sync). A crash before the journal is
// whole leaves the table as it was (a torn journal is recognised by its checksum); a crash after
// it leaves a journal that the next opening replays. Holds the journal lock of `table` (the
// .dbf) throughout, as recovery does: a journal is never replayed while its writer still works
// on it, and two writers of one table never share its journal.
[[nodiscard]] Status CommitThroughJournal(const std::filesystem::path& journal,
                                          const CommitPlan& plan, File& table,
                                          const LockPolicy& locks);

// The byte of the .dbf that guards its journal: beyond 4 GiB, where no FoxPro or Harbour lock
// scheme for these tables reaches, so that it never blocks (nor is blocked by) their locks.
inline constexpr std::uint64_t kJournalLockOffset = 0x100000000ull;
[[nodiscard]] Result<HeldLock> LockJournal(File& table, const LockPolicy& locks);

// Without a journal, for plans whose every prefix is a whole state: each write is synced before
// the next one is made (a record before the count that makes it part of the table). The table's
// kept journal, if any, is synced first, so that its clearing is on disk before these writes.
[[nodiscard]] Status CommitInOrder(const std::filesystem::path& journal, const CommitPlan& plan);

// Whether the file at `journal` holds a statement that is not cleared yet (or cannot be read).
[[nodiscard]] bool JournalPending(const std::filesystem::path& journal);

enum class JournalOutcome {
  kNone,      // no journal
  kReplayed,  // a whole journal found and written into the table
  kTorn,      // a journal cut short: the statement never reached the table, so it was dropped
  kOutdated,  // the table changed since the journal was written: dropped unapplied
};

struct JournalFiles {
  File* table = nullptr;
  File* memo = nullptr;
  File* index = nullptr;
};

// Brings the table to a whole state by the journal at `journal`, if one is there and not
// cleared, and clears it. The caller holds the journal lock (and the index lock, when there is an
// index).
[[nodiscard]] Result<JournalOutcome> ReplayJournal(const std::filesystem::path& journal,
                                                   const JournalFiles& files);

// The journal's bytes for `plan` (exposed for tests that tear it).
[[nodiscard]] std::string EncodeJournal(const CommitPlan& plan);

}  // namespace qivo::dbf

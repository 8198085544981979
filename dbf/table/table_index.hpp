#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "dbf/table/cdx_writer.hpp"
#include "dbf/table/error.hpp"
#include "dbf/table/table.hpp"
#include "dbf/table/tag_key.hpp"

namespace qivo::dbf {

// Keeps every tag of a table's structural index exact as its records change.
class TableIndex {
 public:
  // Passes the check before the first write (CheckIndexWritable) and opens the index for
  // writing.
  static Result<TableIndex> Open(const Table& table, const LockPolicy& locks);
  // The same, checking through `cdx`, the table's index open for reading.
  static Result<TableIndex> Open(const Table& table, const CdxFile& cdx, const LockPolicy& locks);

  [[nodiscard]] const std::vector<TagKey>& keys() const noexcept { return keys_; }
  void UseLocks(const LockPolicy& locks) { writer_.UseLocks(locks); }
  // Whether the last change took the index lock (it moved an entry, or tried to).
  [[nodiscard]] bool lockedLastChange() const noexcept { return lockedLast_; }
  // The index file's header as the last change found it and as it left it.
  [[nodiscard]] CdxHeaderState found() const noexcept { return writer_.found(); }
  [[nodiscard]] CdxHeaderState left() const noexcept { return writer_.left(); }

  // The records of one statement change, in the order given. Under the index lock, taken once
  // after the caller's record or header locks: for each record in turn, computes every tag's old
  // and new entry, refuses a second record with a candidate tag's key (kDuplicateKey) and an
  // index that misses the old entry, then moves the entries of the tags whose entry changed (a
  // unique tag keeps the first record of a key). Then adds the changed pages to `plan` (which
  // holds the records' own writes already) and has `commit` make the plan durable: one commit for
  // the whole statement. Nothing is written when a check fails for any record. A statement that
  // moves no entry only runs `commit`.
  using Commit = std::function<Status(CommitPlan& plan)>;
  [[nodiscard]] Status Change(const std::vector<RecordChange>& records, CommitPlan& plan,
                              const Commit& commit);

 private:
  TableIndex(std::vector<TagKey> keys, CdxWriter writer, std::string reindexHint)
      : keys_(std::move(keys)), writer_(std::move(writer)), reindexHint_(std::move(reindexHint)) {}

  struct TagChange;
  // The old and new entry of every tag for one record.
  [[nodiscard]] Result<std::vector<TagChange>> entriesOf(const RecordChange& record) const;
  // Checks and then moves the entries of one record, under the index lock.
  [[nodiscard]] Status move(std::uint32_t recno, const std::vector<TagChange>& changes);

  std::vector<TagKey> keys_;
  CdxWriter writer_;
  std::string reindexHint_;  // what to do about an index found out of date (ReindexHint)
  bool lockedLast_ = false;
};

}  // namespace qivo::dbf

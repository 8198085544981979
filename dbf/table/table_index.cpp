/*
 * Carries record changes into the tags of a table's index so that records and index pages are
 * committed through one plan. Opening pairs the tag keys with one writer under shared tag numbers.
 * A change works out old and new keys without the lock, then locks the index, checks and moves
 * entries record by record, stages the pages in the caller's plan and runs the caller's commit. A
 * failed check, move or staging abandons what the writer holds, so the commit is reached only
 * after the whole statement has passed.
 */
#include "dbf/table/table_index.hpp"

#include <algorithm>
#include <optional>

#include "dbf/table/index_gate.hpp"

namespace qivo::dbf {
// An empty optional means no entry at all. That differs from an entry whose key has zero bytes,
// the NULL key of a nullable tag, so the two must stay distinct.
struct TableIndex::TagChange {
  std::optional<std::string> before;  // the entry's key now, if the record is in the tag
  std::optional<std::string> after;   // its key once written
};

Result<TableIndex> TableIndex::Open(const Table& table, const LockPolicy& locks) {
  if (!table.indexPath()) return Error(ErrorKind::kNotFound, table.name() + " has no index");
  auto cdx = CdxFile::Open(*table.indexPath(), locks);
  if (!cdx) return cdx.error();
  return Open(table, *cdx, locks);
}

Result<TableIndex> TableIndex::Open(const Table& table, const CdxFile& cdx,
                                    const LockPolicy& locks) {
  if (!table.indexPath()) return Error(ErrorKind::kNotFound, table.name() + " has no index");
  auto keys = CheckIndexWritable(table, cdx, locks);
  if (!keys) return keys.error();
  // Position t must mean the same tag in the keys, the pads and the writer, because move passes
  // the position of a key to the writer.
  std::vector<char> pads;
  for (const auto& key : *keys) pads.push_back(key.pad());
  auto writer = CdxWriter::Open(*table.indexPath(), cdx.tags(), std::move(pads), locks);
  if (!writer) return writer.error();
  return TableIndex(std::move(*keys), std::move(*writer), ReindexHint(table));
}

Result<std::vector<TableIndex::TagChange>> TableIndex::entriesOf(const RecordChange& record) const {
  std::vector<TagChange> changes(keys_.size());
  for (std::size_t t = 0; t < keys_.size(); ++t) {
    // A record without an earlier image has no old key, so its changes can only be insertions.
    if (record.before != nullptr) {
      auto key = keys_[t].KeyOf(record.before);
      if (!key) return key.error();
      changes[t].before = std::move(*key);
    }
    auto key = keys_[t].KeyOf(record.after);
    if (!key) return key.error();
    changes[t].after = std::move(*key);
  }
  return changes;
}

Status TableIndex::Change(const std::vector<RecordChange>& records, CommitPlan& plan,
                          const Commit& commit) {
  lockedLast_ = false;
  // Keys for the whole statement are computed before the lock is taken, so an expression that
  // fails here leaves nothing to undo.
  std::vector<std::pair<std::uint32_t, std::vector<TagChange>>> moving;
  for (const RecordChange& record : records) {
    auto changes = entriesOf(record);
    if (!changes) return changes.error();
    // A record that moves no entry (a field no tag reads) leaves the index alone.
    const bool moves = std::any_of(changes->begin(), changes->end(), [](const TagChange& change) {
      return change.before != change.after;
    });
    if (moves) moving.emplace_back(record.recno, std::move(*changes));
  }
  // A statement that moves no entry takes no lock, and makes no new counter that would make
  // every other user drop the pages it keeps.
  if (moving.empty()) return commit(plan);
  // Set before the attempt, so a lock that could not be had is reported too.
  lockedLast_ = true;
  if (auto locked = writer_.Lock(); !locked) return locked;
  // A later record is checked against the entries as earlier ones left them. If record 1 takes a
  // candidate key that record 2 still holds, the statement is refused even when record 2 would
  // give it up next.
  for (const auto& [recno, changes] : moving) {
    if (auto moved = move(recno, changes); !moved) {
      writer_.Abandon();
      // Only an outdated index gets the repair hint; errors of other kinds keep their own message.
      if (moved.error().kind() != ErrorKind::kStaleIndex) return moved;
      return Error(ErrorKind::kStaleIndex, moved.error().message() + ": " + reindexHint_);
    }
  }
  if (auto staged = writer_.Stage(plan); !staged) {
    writer_.Abandon();
    return staged;
  }
  auto committed = commit(plan);
  // The writer must hear the outcome either way, so this runs before a commit error is returned.
  writer_.Finish(committed.has_value());
  return committed;
}

Status TableIndex::move(std::uint32_t recno, const std::vector<TagChange>& changes) {
  // The first pass only looks: the changed tags are all checked before the second pass alters an
  // entry of this record.
  for (std::size_t t = 0; t < keys_.size(); ++t) {
    const TagChange& change = changes[t];
    const CdxTag& tag = keys_[t].tag();
    if (change.before == change.after) continue;
    const bool unique = (tag.options & kTagUnique) != 0;
    if (change.before) {
      auto present = writer_.Contains(t, {*change.before, recno});
      if (!present) return present.error();
      // In a unique tag another record may own the key, so a missing old entry proves nothing
      // there.
      if (!*present && !unique) {
        return Error(ErrorKind::kStaleIndex, "Index " + keys_[t].tag().name + " misses record " +
                                                 std::to_string(recno) + "; it is out of date");
      }
    }
    if (change.after && (tag.options & kTagCandidate) != 0) {
      auto owner = writer_.FindKey(t, *change.after);
      if (!owner) return owner.error();
      if (*owner && **owner != recno) {
        return Error(ErrorKind::kDuplicateKey, "Uniqueness of index " + tag.name +
                                                   " is violated: record " +
                                                   std::to_string(**owner) + " has the same key");
      }
    }
  }
  for (std::size_t t = 0; t < keys_.size(); ++t) {
    const TagChange& change = changes[t];
    if (change.before == change.after) continue;
    const bool unique = (keys_[t].tag().options & kTagUnique) != 0;
    if (change.before) {
      auto present = writer_.Contains(t, {*change.before, recno});
      if (!present) return present.error();
      // After the first pass, an absent entry can only belong to a unique tag, and there is
      // nothing to remove.
      if (*present) {
        if (auto removed = writer_.Remove(t, {*change.before, recno}); !removed) return removed;
      }
    }
    if (change.after) {
      if (unique) {
        // A unique tag keeps the first record of a key.
        auto owner = writer_.FindKey(t, *change.after);
        if (!owner) return owner.error();
        // If record 3 is listed for the key, record 5 adds nothing, while record 2 removes that
        // entry and takes its place.
        if (*owner && **owner < recno) continue;
        if (*owner) {
          if (auto removed = writer_.Remove(t, {*change.after, **owner}); !removed) return removed;
        }
      }
      if (auto inserted = writer_.Insert(t, {*change.after, recno}); !inserted) return inserted;
    }
  }
  return {};
}

}  // namespace qivo::dbf

#include "dbf/table/index_gate.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <set>
#include <thread>

#include "dbf/table/database_names.hpp"
#include "dbf/table/tag_entries.hpp"

namespace qivo::dbf {
namespace {

// Tables up to this size are compared whole; larger ones on this many evenly spread records.
constexpr std::uint32_t kWholeTable = 5000;
// Must stay above 1, as the spacing divides by kSample - 1, and below kWholeTable, so that no
// record is drawn twice: past 5000 records the step is more than 5.
constexpr std::uint32_t kSample = 1000;

Error refusal(const Table& table, const std::string& why) {
  return {ErrorKind::kReadOnly,
          "Table " + table.name() + " is not written: its index " +
              (table.indexPath() ? table.indexPath()->filename().string() : std::string("(.cdx)")) +
              " " + why};
}

Error stale(const Table& table, const TagKey& key, std::uint32_t recno) {
  return {ErrorKind::kStaleIndex,
          refusal(table, "tag " + key.tag().name + " does not hold the key of record " +
                             std::to_string(recno) + " as computed here: it is out of date (" +
                             ReindexHint(table) + ") or FoxPro computed it differently")
              .message()};
}

Error busy(const Table& table, std::uint32_t recno) {
  return {ErrorKind::kRecordInUse, "Record is in use by another user (" + table.name() +
                                       ", record " + std::to_string(recno) +
                                       ": its index keys are being changed)"};
}

// Stale, unless every record whose keys disagree is locked by another user (in the middle of
// being written): then busy.
Status staleOrBusy(const Table& table, const TagKey& key, const std::set<std::uint32_t>& records) {
  for (const std::uint32_t recno : records) {
    auto locked = table.RecordLockedByOther(recno);
    if (!locked) return locked.error();
    if (!*locked) return stale(table, key, recno);
  }
  return busy(table, *records.begin());
}

Status compareWhole(const Table& table, const CdxFile& cdx, const TagKey& key) {
  auto expected = TagEntries(table, key);
  if (!expected) return refusal(table, expected.error().message());
  auto stored = cdx.Entries(key.tag(), key.pad());
  if (!stored) return stored.error();
  const auto less = [](const CdxEntry& a, const CdxEntry& b) {
    return a.key != b.key ? a.key < b.key : a.recno < b.recno;
  };
  std::vector<CdxEntry> differing;
  std::set_symmetric_difference(expected->begin(), expected->end(), stored->begin(), stored->end(),
                                std::back_inserter(differing), less);
  if (differing.empty()) return {};
  std::set<std::uint32_t> records;
  for (const auto& entry : differing) records.insert(entry.recno);
  return staleOrBusy(table, key, records);
}

Status compareSample(const Table& table, const CdxFile& cdx, const TagKey& key,
                     std::uint32_t count) {
  std::vector<std::uint8_t> record;
  for (std::uint32_t i = 0; i < kSample; ++i) {
    const auto recno =
        static_cast<std::uint32_t>(1 + static_cast<std::uint64_t>(i) * (count - 1) / (kSample - 1));
    auto read = table.ReadRecords(recno, 1, record);
    if (!read) return read.error();
    if (*read != 1) break;
    auto computed = key.KeyOf(record.data());
    if (!computed) return refusal(table, computed.error().message());
    if (!*computed) continue;
    // Straight to the entry first: a seek would walk every record sharing the key (a tag on a
    // field most records leave blank holds the whole table under one key).
    auto held = cdx.Holds(key.tag(), {**computed, recno}, key.pad());
    if (!held) return held.error();
    if (*held) continue;
    auto found = cdx.Seek(key.tag(), **computed, key.pad());
    if (!found) return found.error();
    const bool unique = (key.tag().options & kTagUnique) != 0;
    const bool present =
        std::find(found->begin(), found->end(), recno) != found->end() ||
        (unique && !found->empty() && *std::min_element(found->begin(), found->end()) < recno);
    if (!present) return staleOrBusy(table, key, {recno});
  }
  return {};
}

}  // namespace

std::string ReindexHint(const Table& table) {
  return "REINDEX it in FoxPro, or run dbf-reindex " + table.path().string();
}

namespace {

Result<std::vector<TagKey>> checkOnce(const Table& table, const CdxFile& cdx,
                                      const LockPolicy& locks) {
  auto names = LongFieldNames(table.path(), table.header());
  if (!names) return refusal(table, "cannot be checked: " + names.error().message());
  std::vector<TagKey> keys;
  for (const auto& tag : cdx.tags()) {
    auto key = TagKey::Compile(tag, table.header(), table.codec().codePage(), *names);
    if (!key) return refusal(table, key.error().message());
    if (auto writable = key->Writable(); !writable)
      return refusal(table, writable.error().message());
    keys.push_back(std::move(*key));
  }
  // Writers change a record and its keys under the index lock: holding it shared (through a
  // file of its own, so that the reads below do not release it) keeps both consistent.
  auto file = File::Open(*table.indexPath(), File::Access::kRead);
  if (!file) return file.error();
  auto lock = AcquireLock(
      *file, kCompanionLockOffset, LockMode::kShared, locks, ErrorKind::kFileInUse,
      "File is in use by another user (index " + table.indexPath()->filename().string() + ")");
  if (!lock) return lock.error();
  auto count = table.RecordCount();
  if (!count) return count.error();
  for (const auto& key : keys) {
    auto checked = *count <= kWholeTable ? compareWhole(table, cdx, key)
                                         : compareSample(table, cdx, key, *count);
    if (!checked) return checked.error();
  }
  return keys;
}

}  // namespace

Result<std::vector<TagKey>> CheckIndexWritable(const Table& table, const CdxFile& cdx,
                                               const LockPolicy& locks) {
  // A user in the middle of writing a record is done in a moment: look again, as a lock is
  // tried again, for as long as the policy waits.
  const auto until = std::chrono::steady_clock::now() + locks.budget();
  for (;;) {
    auto checked = checkOnce(table, cdx, locks);
    if (checked || checked.error().kind() != ErrorKind::kRecordInUse ||
        std::chrono::steady_clock::now() >= until) {
      return checked;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace qivo::dbf

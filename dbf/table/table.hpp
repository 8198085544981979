#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dbf/table/code_page.hpp"
#include "dbf/table/error.hpp"
#include "dbf/table/field_codec.hpp"
#include "dbf/table/file.hpp"
#include "dbf/table/index_seek.hpp"
#include "dbf/table/journal.hpp"
#include "dbf/table/lock.hpp"
#include "dbf/table/memo_file.hpp"
#include "dbf/table/table_header.hpp"
#include "dbf/table/value.hpp"

namespace qivo::dbf {

class IndexCache;

// One record of a statement: record `recno` changes from `before` (nullptr for a new record) to
// `after`.
struct RecordChange {
  std::uint32_t recno = 0;
  const std::uint8_t* before = nullptr;
  const std::uint8_t* after = nullptr;
};

// One open table, shared with FoxPro and any other user of the folder. Reads take no locks, as
// FoxPro's do; every change follows FoxPro's protocol: the record's lock byte is held while the
// record is read again from disk, checked, changed and written; appends hold the header lock
// while they read the record count, write the record and then the new count.
class Table {
 public:
  enum class Access { kRead, kReadWrite };

  // `indexes` keeps what is known of the table's index from one opening of the table to the
  // next (one per connection); without it, this opening starts afresh.
  static Result<Table> Open(const std::filesystem::path& path, Access access,
                            const LockPolicy& locks, std::shared_ptr<IndexCache> indexes = nullptr);

  Table(Table&&) noexcept;
  Table& operator=(Table&&) noexcept;
  ~Table();

  [[nodiscard]] const TableHeader& header() const;
  [[nodiscard]] const FieldCodec& codec() const;
  [[nodiscard]] const std::filesystem::path& path() const;
  // The table's file name, for messages.
  [[nodiscard]] std::string name() const;
  // Whether a structural index (.cdx) belongs to the table: flagged in the header or present.
  [[nodiscard]] const std::optional<std::filesystem::path>& indexPath() const;
  [[nodiscard]] bool flaggedIndex() const;

  // The number of records now (deleted ones included), as far as the file holds them.
  [[nodiscard]] Result<std::uint32_t> RecordCount() const;
  // Reads up to `count` records from `first` (from 1) into `buffer`; gives how many it read.
  [[nodiscard]] Result<std::uint32_t> ReadRecords(std::uint32_t first, std::uint32_t count,
                                                  std::vector<std::uint8_t>& buffer) const;
  // The same into `into`, which has room for `count` records.
  [[nodiscard]] Result<std::uint32_t> ReadRecords(std::uint32_t first, std::uint32_t count,
                                                  std::uint8_t* into) const;

  // The records that may match a search described by `probe`, found through the structural
  // index; nothing when no tag can find all of them (or the table has no index FoxPro keeps):
  // then every record has to be read.
  [[nodiscard]] Result<std::optional<std::vector<std::uint32_t>>> IndexCandidates(
      const IndexProbe& probe) const;

  // The tags of the structural index FoxPro keeps whose keys this code computes, for searches
  // that walk a tag's keys in order; none for a table without such an index.
  [[nodiscard]] Result<std::vector<TagKey>> SearchableTags() const;
  // Walks `tag` (one of SearchableTags()'s) in key order from the first key not below `from`,
  // a leaf's entries at a time, until `visit` answers false (see CdxFile::WalkLeaves).
  [[nodiscard]] Status WalkIndex(const CdxTag& tag, std::string_view from, char pad,
                                 const CdxFile::EntriesVisit& visit) const;

  // Refuses record `recno` (its bytes `record`), found through tag `key` under the key `listed`,
  // when its data no longer give that key, unless another user holds its lock (is writing it
  // now): the index is out of step, and a search through it would miss records.
  [[nodiscard]] Status CheckInStep(const TagKey& key, std::string_view listed, std::uint32_t recno,
                                   const std::uint8_t* record) const;

  // Whether another user holds record `recno`'s lock now (one look, nothing kept).
  [[nodiscard]] Result<bool> RecordLockedByOther(std::uint32_t recno) const;

  // Why this table may not be written, if it may not.
  [[nodiscard]] Status CheckWritable() const;

  using Assignment = std::pair<const Field*, Value>;
  struct Appended {
    std::uint32_t recno = 0;
    Stored stored;  // what storing the values changed about them
  };
  // Appends a record holding `values` (fields not named get their blank value, or NULL where
  // `nullDefaults` and the field allows it; autoincrement fields their next number).
  [[nodiscard]] Result<Appended> Append(const std::vector<Assignment>& values, bool nullDefaults);

  // Edits records as they are on disk under their locks, as one statement: each record of
  // `recnos` is locked (until the end), read afresh and given to `change` (with the memo writer
  // whose memos are committed with it), which says whether to write it back. Every record written
  // and every index entry moved are then made durable together, in one commit: a crash or a
  // failure of any record leaves all of them as they were, or all changed. Gives how many records
  // were written (records that no longer exist are passed over).
  using Change =
      std::function<Result<bool>(std::vector<std::uint8_t>& record, const MemoWriter& writeMemo)>;
  [[nodiscard]] Result<std::uint32_t> ChangeRecords(std::vector<std::uint32_t> recnos,
                                                    const Change& change);

  // Records today's date as the last update in the header, after records were changed. It never
  // waits: when another user holds the header lock, or the write fails, the date is left as it is
  // (the records are written already, and a later change stamps it).
  void TouchDate();

  // What opening the table found of a journal a writer left behind (and did with it).
  [[nodiscard]] JournalOutcome recovery() const;

 private:
  // Writes a memo into the table's memo file, under its lock; a memo written over its old blocks
  // joins `plan`.
  [[nodiscard]] MemoWriter memoWriter(CommitPlan& plan);
  // Makes the statement's writes durable: each synced in turn when every prefix of them is a
  // whole table (`ordered`) and they touch neither the memo nor the index, else through the
  // journal.
  [[nodiscard]] Status commit(const CommitPlan& plan, bool ordered);
  struct State;
  // Refuses a seek that found records whose data no longer give the key it sought (unless another
  // user is writing them): the index is out of step, and would miss records a scan finds.
  [[nodiscard]] Status checkSeekInStep(const SeekChoice& choice,
                                       const std::vector<std::uint32_t>& records) const;
  // Whether the structural index may be kept by this writer (checked once, before the first
  // write).
  [[nodiscard]] Status checkIndex() const;
  // Takes this table's entry of the index cache for as long as the table is open, made to fit
  // the index as it is now.
  [[nodiscard]] Status leaseIndex() const;
  // Opens the index for reading into the leased entry, if it is not open yet.
  [[nodiscard]] Status openIndexReader() const;
  // Commits `plan` (the records of `changes` written) under the index lock with every tag kept,
  // or alone for a table without an index.
  [[nodiscard]] Status withIndex(const std::vector<RecordChange>& changes, CommitPlan& plan,
                                 bool ordered);
  explicit Table(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

// Today as the header stores it: year, month and day bytes in the table's own year convention.
void StampHeaderDate(std::uint8_t* threeBytes, std::uint8_t previousYearByte);

}  // namespace qivo::dbf

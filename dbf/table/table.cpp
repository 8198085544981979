#include "dbf/table/table.hpp"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "dbf/table/companion.hpp"
#include "dbf/table/database_names.hpp"
#include "dbf/table/index_cache.hpp"
#include "dbf/table/index_gate.hpp"
#include "dbf/table/table_index.hpp"
#include "dbf/table/table_recovery.hpp"

namespace qivo::dbf {

struct Table::State {
  std::filesystem::path path;
  File file;
  TableHeader header;
  const CodePage* codePage = nullptr;
  std::optional<MemoFile> memo;
  std::optional<std::filesystem::path> memoPath;
  std::optional<std::filesystem::path> indexPath;
  LockPolicy locks;
  LockLayout layout;
  std::unique_ptr<FieldCodec> codec;
  // What the connection knows of the index; this table's entry of it while the table is open.
  std::shared_ptr<IndexCache> indexes;
  std::optional<IndexCache::Lease> lease;
  JournalOutcome recovery = JournalOutcome::kNone;

  explicit State(File opened) : file(std::move(opened)) {}
};

namespace {

constexpr std::size_t kUsualHeaderRead = 4096;

Result<TableHeader> readHeader(const File& file) {
  auto size = file.Size();
  if (!size) return size.error();
  // Most headers fit in the first read; a table with hundreds of fields takes a second one.
  std::vector<std::uint8_t> bytes(std::min<std::uint64_t>(kUsualHeaderRead, *size));
  auto got = file.ReadAt(0, bytes.data(), bytes.size());
  if (!got) return got.error();
  bytes.resize(*got);
  if (bytes.size() >= kHeaderPrefix) {
    // The header states its own length at offset 8. It is capped at the file size, so a wrong
    // length cannot ask for bytes beyond the end. With a length of 5000, the first read brings
    // 4096 bytes and the second the remaining 904.
    const std::size_t length = std::min<std::uint64_t>(ReadU16(bytes.data() + 8), *size);
    if (length > bytes.size()) {
      const std::size_t had = bytes.size();
      bytes.resize(length);
      got = file.ReadAt(had, bytes.data() + had, length - had);
      if (!got) return got.error();
      // A short read, possible when the file shrinks meanwhile, must not leave zero bytes that
      // look like header content.
      bytes.resize(had + *got);
    }
  }
  return ParseTableHeader(bytes, *size);
}

}  // namespace

Table::Table(std::unique_ptr<State> state) : state_(std::move(state)) {}
Table::Table(Table&&) noexcept = default;
Table& Table::operator=(Table&&) noexcept = default;
// The destructor and the moves are defined here because std::unique_ptr can delete a State only
// where that type is complete.
Table::~Table() = default;

Result<Table> Table::Open(const std::filesystem::path& path, Access access, const LockPolicy& locks,
                          std::shared_ptr<IndexCache> indexes) {
  // A statement cut short leaves its journal: the table is made whole again before anything of
  // it is read. A reader that may not write leaves that to the next writer.
  auto recovered = RecoverTable(path, locks);
  if (!recovered && access == Access::kReadWrite) return recovered.error();
  auto file = File::Open(
      path, access == Access::kReadWrite ? File::Access::kReadWrite : File::Access::kRead);
  if (!file) return file.error();
  auto state = std::make_unique<State>(std::move(*file));
  state->path = path;
  state->locks = locks;
  state->indexes = indexes ? std::move(indexes) : std::make_shared<IndexCache>();
  if (recovered) state->recovery = *recovered;
  // A database container is itself a table, with its memo in a .dct and its index in a .dcx.
  const bool container = IsDatabaseContainer(path);
  auto header = readHeader(state->file);
  if (!header) return header.error().Wrap(path.filename().string() + ": ");
  state->header = std::move(*header);
  auto codePage = CodePage::ForMark(state->header.codePageMark);
  if (!codePage) return codePage.error().Wrap(path.filename().string() + ": ");
  state->codePage = *codePage;
  if (state->header.hasMemoFields()) {
    const bool dbt = state->header.dbtMemo();
    state->memoPath = FindCompanion(path, dbt ? ".dbt" : container ? ".dct" : ".fpt");
    if (state->memoPath) {
      auto memo = MemoFile::Open(
          *state->memoPath,
          access == Access::kReadWrite ? File::Access::kReadWrite : File::Access::kRead,
          dbt ? MemoFile::Format::kDbt : MemoFile::Format::kFpt);
      if (!memo) return memo.error();
      state->memo.emplace(std::move(*memo));
    }
  }
  state->indexPath = FindCompanion(path, container ? ".dcx" : ".cdx");
  state->layout = LockLayoutFor((state->header.tableFlags & kTableHasCdx) != 0,
                                state->header.headerLength, state->header.recordLength);
  state->codec = std::make_unique<FieldCodec>(state->header, *state->codePage,
                                              state->memo ? &*state->memo : nullptr);
  return Table(std::move(state));
}

const TableHeader& Table::header() const { return state_->header; }
const FieldCodec& Table::codec() const { return *state_->codec; }
const std::filesystem::path& Table::path() const { return state_->path; }
std::string Table::name() const { return state_->path.filename().string(); }
const std::optional<std::filesystem::path>& Table::indexPath() const { return state_->indexPath; }
bool Table::flaggedIndex() const { return (state_->header.tableFlags & kTableHasCdx) != 0; }
JournalOutcome Table::recovery() const { return state_->recovery; }

Result<std::uint32_t> Table::RecordCount() const {
  std::uint8_t count[4];
  auto got = state_->file.ReadAt(4, count, sizeof count);
  if (!got) return got.error();
  if (*got < sizeof count) return Error(ErrorKind::kDamaged, name() + " lost its header");
  auto size = state_->file.Size();
  if (!size) return size.error();
  const auto& h = state_->header;
  // Counts the whole records the file has room for. With a header of 328 bytes, records of 100 and
  // a file of 1329, that is 1001 / 100 = 10, so a stored count of 12 is reported as 10.
  const std::uint64_t room = *size > h.headerLength ? (*size - h.headerLength) / h.recordLength : 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(ReadU32(count), room));
}

Result<std::uint32_t> Table::ReadRecords(std::uint32_t first, std::uint32_t count,
                                         std::vector<std::uint8_t>& buffer) const {
  buffer.resize(static_cast<std::size_t>(count) * state_->header.recordLength);
  return ReadRecords(first, count, buffer.data());
}

Result<std::uint32_t> Table::ReadRecords(std::uint32_t first, std::uint32_t count,
                                         std::uint8_t* into) const {
  const auto& h = state_->header;
  auto got = state_->file.ReadAt(h.RecordOffset(first), into,
                                 static_cast<std::size_t>(count) * h.recordLength);
  if (!got) return got.error();
  return static_cast<std::uint32_t>(*got / h.recordLength);
}

Result<bool> Table::RecordLockedByOther(std::uint32_t recno) const {
  const std::uint64_t offset = state_->layout.RecordOffset(recno);
  auto taken = state_->file.TryLock(offset, 1, LockMode::kShared);
  if (!taken) return taken.error();
  if (*taken) state_->file.Unlock(offset, 1);
  return !*taken;
}

Status Table::CheckWritable() const {
  const std::string table = name();
  if (!state_->file.writable()) {
    return Error(ErrorKind::kReadOnly, "Table " + table + " is open for reading only");
  }
  if (state_->header.backlinkSet) {
    return Error(ErrorKind::kReadOnly,
                 "Table " + table +
                     " belongs to a database container (.dbc); writing to it as "
                     "a free table would bypass the database's rules");
  }
  // Either sign of an index is enough to require the check; only a table with neither the file nor
  // the flag skips it.
  if (state_->indexPath || flaggedIndex()) {
    if (auto index = checkIndex(); !index) return index;
  }
  if (state_->header.hasMemoFields() && !state_->memo) {
    return Error(ErrorKind::kNotFound, "The memo file of table " + table + " is missing");
  }
  return {};
}

Status Table::checkIndex() const {
  const std::string table = name();
  if (!state_->indexPath || !flaggedIndex()) {
    // FoxPro decides whether to keep an index by the header flag and the file together; with
    // only one of them it is unclear which locks and which index FoxPro uses.
    return Error(
        ErrorKind::kReadOnly,
        "Table " + table +
            (state_->indexPath ? " has an index file (" + state_->indexPath->filename().string() +
                                     ") but its header does not name it"
                               : " names a structural index (.cdx) that is missing"));
  }
  if (auto leased = leaseIndex(); !leased) return leased;
  IndexCache::Entry& entry = **state_->lease;
  if (!entry.verdict) {
    if (auto opened = openIndexReader(); !opened) return opened;
    auto index = TableIndex::Open(*this, *entry.reader, state_->locks);
    if (!index) {
      // A refusal stands for as long as the index stays as it is; a busy or unreadable file
      // may pass the next time.
      if (index.error().kind() != ErrorKind::kReadOnly &&
          index.error().kind() != ErrorKind::kStaleIndex) {
        return index.error();
      }
      entry.verdict = Status(index.error());
    } else {
      entry.writer.emplace(std::move(*index));
      entry.verdict = Status{};
    }
  }
  return *entry.verdict;
}

Status Table::leaseIndex() const {
  // Needs `indexPath` to be set; both callers test that before. Later calls return at once, so the
  // entry is refreshed against the index file once per opening of the table.
  State& s = *state_;
  if (s.lease) return {};
  auto lease = IndexCache::Take(s.indexes, s.file.identity());
  // On failure the local lease is dropped and `s.lease` stays empty, so the next call starts over.
  if (auto refreshed = lease->Refresh(*s.indexPath); !refreshed) return refreshed;
  // A reader or writer kept from an earlier opening may carry that opening's lock policy.
  if (lease->reader) lease->reader->UseLocks(s.locks);
  if (lease->writer) lease->writer->UseLocks(s.locks);
  s.lease.emplace(std::move(lease));
  return {};
}

Status Table::openIndexReader() const {
  // The lease must have been taken already. An entry that still has its reader also keeps the seek
  // keys made for it.
  IndexCache::Entry& entry = **state_->lease;
  if (entry.reader) return {};
  auto cdx = CdxFile::Open(*state_->indexPath, state_->locks);
  if (!cdx) return cdx.error();
  entry.reader.emplace(std::move(*cdx));
  entry.seekKeys.clear();
  // Tags whose keys are not computed here are simply not sought through.
  auto names = LongFieldNames(state_->path, state_->header);
  // Puts exactly one element in `seekKeys` per tag, in tag order, so that positions match. If the
  // second of three tags does not compile, the list is key, empty, key. When the field names
  // cannot be had, all of them are empty and the index still opens.
  for (const auto& tag : entry.reader->tags()) {
    std::optional<TagKey> key;
    if (names) {
      if (auto compiled = TagKey::Compile(tag, state_->header, *state_->codePage, *names)) {
        key.emplace(std::move(*compiled));
      }
    }
    entry.seekKeys.push_back(std::move(key));
  }
  return {};
}

Result<std::optional<std::vector<std::uint32_t>>> Table::IndexCandidates(
    const IndexProbe& probe) const {
  // An index file the header does not name is not kept by FoxPro: it may miss records.
  if (!state_->indexPath || !flaggedIndex()) return std::optional<std::vector<std::uint32_t>>{};
  if (auto leased = leaseIndex(); !leased) return leased.error();
  if (auto opened = openIndexReader(); !opened) {
    return opened.error().Wrap("Index of " + name() + ": ");
  }
  const IndexCache::Entry& entry = **state_->lease;
  auto found = SeekCandidates(*entry.reader, entry.seekKeys, probe);
  if (!found) return found.error().Wrap("Index of " + name() + ": ");
  if (*found) {
    if (auto inStep = checkSeekInStep(*ChooseSeekTag(entry.seekKeys, probe), **found); !inStep) {
      return inStep.error();
    }
  }
  return found;
}

Status Table::checkSeekInStep(const SeekChoice& choice,
                              const std::vector<std::uint32_t>& records) const {
  std::vector<std::uint8_t> record;
  for (const std::uint32_t recno : records) {
    auto read = ReadRecords(recno, 1, record);
    if (!read) return read.error();
    if (*read != 1) continue;  // beyond the end: the caller passes it over
    if (auto inStep = CheckInStep(*choice.key, choice.sought, recno, record.data()); !inStep) {
      return inStep;
    }
  }
  return {};
}

Status Table::CheckInStep(const TagKey& key, std::string_view listed, std::uint32_t recno,
                          const std::uint8_t* record) const {
  auto computed = key.KeyOf(record);
  if (!computed) return computed.error();
  if (*computed && **computed == listed) return {};
  // A record another user is writing now may be ahead of its keys for a moment (Harbour writes
  // the record before it takes the index lock): its data decide, as they do for every record.
  auto locked = RecordLockedByOther(recno);
  if (!locked) return locked.error();
  if (*locked) return {};
  return Error(ErrorKind::kStaleIndex,
               "Index " + (state_->indexPath ? state_->indexPath->filename().string() : "") +
                   " of table " + name() + " is out of step with its records: tag " +
                   key.tag().name + " lists record " + std::to_string(recno) +
                   " under a key its data no longer give, so a search through it would miss "
                   "records; " +
                   ReindexHint(*this));
}

Result<std::vector<TagKey>> Table::SearchableTags() const {
  std::vector<TagKey> tags;
  if (!state_->indexPath || !flaggedIndex()) return tags;
  if (auto leased = leaseIndex(); !leased) return leased.error();
  if (auto opened = openIndexReader(); !opened) {
    return opened.error().Wrap("Index of " + name() + ": ");
  }
  for (const auto& key : (*state_->lease)->seekKeys) {
    if (key) tags.push_back(*key);
  }
  return tags;
}

Status Table::WalkIndex(const CdxTag& tag, std::string_view from, char pad,
                        const CdxFile::EntriesVisit& visit) const {
  if (auto leased = leaseIndex(); !leased) return leased;
  if (auto opened = openIndexReader(); !opened) return opened;
  auto walked = (*state_->lease)->reader->WalkLeaves(tag, from, pad, visit);
  if (!walked) return walked.error().Wrap("Index of " + name() + ": ");
  return {};
}

Status Table::withIndex(const std::vector<RecordChange>& changes, CommitPlan& plan, bool ordered) {
  if (!state_->lease || !(*state_->lease)->writer) return commit(plan, ordered);
  IndexCache::Entry& entry = **state_->lease;
  auto changed = entry.writer->Change(
      changes, plan, [this, ordered](CommitPlan& all) { return commit(all, ordered); });
  entry.Settle(changed.has_value());
  return changed;
}

Status Table::commit(const CommitPlan& plan, bool ordered) {
  // The memos the statement appended, on disk before any record (or journal) points to them.
  if (state_->memo) {
    if (auto synced = state_->memo->SyncAppended(); !synced) return synced;
  }
  if (!ordered || plan.touches(TableFileKind::kIndex) || plan.touches(TableFileKind::kMemo)) {
    return CommitThroughJournal(JournalPathFor(state_->path), plan, state_->file, state_->locks);
  }
  return CommitInOrder(JournalPathFor(state_->path), plan);
}

MemoWriter Table::memoWriter(CommitPlan& plan) {
  State* state = state_.get();
  return [state, &plan](std::uint32_t type, std::string_view data,
                        std::uint32_t previous) -> Result<std::uint32_t> {
    if (!state->memo) {
      return Error(ErrorKind::kNotFound,
                   "The memo file of table " + state->path.filename().string() + " is missing");
    }
    return state->memo->Write(type, data, previous, state->locks, plan);
  };
}

void StampHeaderDate(std::uint8_t* threeBytes, std::uint8_t previousYearByte) {
  const std::tm local = LocalTimeNow();
  // FoxPro stores the year modulo 100; dBASE writers count from 1900. Keep the table's habit.
  const int year = local.tm_year + 1900;
  // For 2025, a previous byte of 124 gives 125 and one of 24 gives 25. A year modulo 100 stays
  // below 100, which is what makes the two habits distinguishable.
  threeBytes[0] = static_cast<std::uint8_t>(previousYearByte >= 100 ? year - 1900 : year % 100);
  threeBytes[1] = static_cast<std::uint8_t>(local.tm_mon + 1);
  threeBytes[2] = static_cast<std::uint8_t>(local.tm_mday);
}

Result<Table::Appended> Table::Append(const std::vector<Assignment>& values, bool nullDefaults) {
  if (auto writable = CheckWritable(); !writable) return writable.error();
  State& s = *state_;
  auto headerLock =
      AcquireLock(s.file, s.layout.header, LockMode::kExclusive, s.locks, ErrorKind::kFileInUse,
                  "File is in use by another user (" + name() +
                      ": the table header is locked, no record can be added)");
  if (!headerLock) return headerLock.error();

  // Under the header lock the header on disk is the truth: count and autoincrement counters.
  auto fresh = readHeader(s.file);
  if (!fresh) return fresh.error();
  if (fresh->headerLength != s.header.headerLength ||
      fresh->recordLength != s.header.recordLength ||
      fresh->fields.size() != s.header.fields.size()) {
    return Error(ErrorKind::kDamaged, "The structure of " + name() + " changed while it was open");
  }
  auto size = s.file.Size();
  if (!size) return size.error();
  const std::uint32_t count = fresh->recordCount;
  const std::uint64_t room =
      *size > s.header.headerLength ? (*size - s.header.headerLength) / s.header.recordLength : 0;
  if (count > room) {
    return Error(ErrorKind::kDamaged, name() + " claims " + std::to_string(count) +
                                          " records but the file holds " + std::to_string(room));
  }
  if (count == 0xFFFFFFFFu) return Error(ErrorKind::kOutOfRange, name() + " is full");
  const std::uint32_t recno = count + 1;
  auto recordLock = AcquireLock(
      s.file, s.layout.RecordOffset(recno), LockMode::kExclusive, s.locks, ErrorKind::kRecordInUse,
      "Record is in use by another user (" + name() + ", record " + std::to_string(recno) + ")");
  if (!recordLock) return recordLock.error();

  // The record and the end-of-file mark after it, written together.
  std::vector<std::uint8_t> record(s.header.recordLength + 1u, 0);
  std::fill_n(record.begin(), 1, static_cast<std::uint8_t>(kLive));
  std::fill_n(record.rbegin(), 1, kEndOfFile);
  for (const auto& field : s.header.fields) s.codec->Blank(field, record.data(), nullDefaults);
  std::vector<std::pair<std::size_t, std::uint32_t>> counters;
  for (const auto& field : fresh->fields) {
    if (!field.autoIncrement()) continue;
    const Field& mine = s.header.fields[field.descriptor];
    auto stored = s.codec->Encode(
        mine, Value(static_cast<std::int64_t>(static_cast<std::int32_t>(field.nextAutoIncrement))),
        record.data(), {});
    if (!stored) return stored.error();
    const std::uint32_t step = field.autoIncrementStep == 0 ? 1 : field.autoIncrementStep;
    counters.emplace_back(field.descriptor, field.nextAutoIncrement + step);
  }
  CommitPlan plan;
  const MemoWriter writeMemo = memoWriter(plan);
  Appended appended;
  appended.recno = recno;
  for (const auto& [field, value] : values) {
    if (field->autoIncrement()) {
      return Error(ErrorKind::kReadOnly, "Field " + field->name + " is read-only (autoincrement)");
    }
    auto stored = s.codec->Encode(*field, value, record.data(), writeMemo);
    if (!stored) return stored.error();
    appended.stored += *stored;
  }

  // The record and the end mark first; then, in one write, the date, the count that makes the
  // record part of the table and the autoincrement counters, so that no crash leaves a count
  // without its counters; the index keys last, all under the index lock.
  if (auto planned = plan.AddGuarded(TableFileKind::kTable, s.file, s.header.RecordOffset(recno),
                                     std::string(record.begin(), record.end()));
      !planned) {
    return planned.error();
  }
  std::uint64_t headerEnd = 8;
  for (const auto& [descriptor, next] : counters) {
    headerEnd =
        std::max<std::uint64_t>(headerEnd, kHeaderPrefix + descriptor * kDescriptorSize + 23);
  }
  std::string header(static_cast<std::size_t>(headerEnd - 1), '\0');
  auto got = s.file.ReadAt(1, header.data(), header.size());
  if (!got) return got.error();
  if (*got != header.size()) return Error(ErrorKind::kDamaged, name() + " lost its header");
  const std::string headerBefore = header;
  auto* bytes = reinterpret_cast<std::uint8_t*>(header.data()) - 1;  // file offsets from here
  StampHeaderDate(bytes + 1, fresh->updateYear);
  WriteU32(bytes + 4, recno);
  for (const auto& [descriptor, next] : counters) {
    WriteU32(bytes + kHeaderPrefix + descriptor * kDescriptorSize + 19, next);
  }
  plan.Add(TableFileKind::kTable, s.file, 1, std::move(header), headerBefore);
  // Every prefix of the record, then the header, is a whole table.
  if (auto written = withIndex({{recno, nullptr, record.data()}}, plan, true); !written) {
    return written.error();
  }
  return appended;
}

Result<std::uint32_t> Table::ChangeRecords(std::vector<std::uint32_t> recnos,
                                           const Change& change) {
  if (auto writable = CheckWritable(); !writable) return writable.error();
  State& s = *state_;
  // In the order of the file, as every writer of this layer takes them: two statements over the
  // same records never wait for each other's locks in a circle.
  std::sort(recnos.begin(), recnos.end());
  recnos.erase(std::unique(recnos.begin(), recnos.end()), recnos.end());
  std::vector<HeldLock> locks;
  // Each record as read under its lock and as written back; kept until the commit, which the
  // journal and the index read from.
  std::vector<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>> images;
  std::vector<RecordChange> changes;
  locks.reserve(recnos.size());
  images.reserve(recnos.size());
  CommitPlan plan;
  const MemoWriter writeMemo = memoWriter(plan);
  for (const std::uint32_t recno : recnos) {
    auto lock = AcquireLock(
        s.file, s.layout.RecordOffset(recno), LockMode::kExclusive, s.locks,
        ErrorKind::kRecordInUse,
        "Record is in use by another user (" + name() + ", record " + std::to_string(recno) + ")");
    if (!lock) return lock.error();
    locks.push_back(std::move(*lock));
    if (recno == 0) continue;
    // Records are only ever added while a table is shared (PACK and ZAP need it exclusive): one
    // the header counted when the table was opened for this statement is there still. Only one
    // beyond that count needs the count on disk now.
    if (recno > s.header.recordCount) {
      auto count = RecordCount();
      if (!count) return count.error();
      if (recno > *count) continue;
    }
    std::vector<std::uint8_t> record;
    auto got = ReadRecords(recno, 1, record);
    if (!got) return got.error();
    if (*got != 1) continue;
    std::vector<std::uint8_t> before = record;
    auto write = change(record, writeMemo);
    if (!write) return write.error();
    if (!*write) continue;
    images.emplace_back(std::move(before), std::move(record));
    changes.push_back({recno, images.back().first.data(), images.back().second.data()});
    plan.Add(TableFileKind::kTable, s.file, s.header.RecordOffset(recno),
             std::string(images.back().second.begin(), images.back().second.end()),
             std::string(images.back().first.begin(), images.back().first.end()));
  }
  if (changes.empty()) return 0u;
  // One record rewritten is whole at any moment; several are only through the journal.
  if (auto written = withIndex(changes, plan, changes.size() == 1); !written) {
    return written.error();
  }
  return static_cast<std::uint32_t>(changes.size());
}

void Table::TouchDate() {
  State& s = *state_;
  std::uint8_t today[3];
  // The header read when the table was opened for this statement: dated today already, it stays
  // so (nobody writes an earlier date), and nothing needs to be read again.
  StampHeaderDate(today, s.header.updateYear);
  if (today[0] == s.header.updateYear && today[1] == s.header.updateMonth &&
      today[2] == s.header.updateDay) {
    return;
  }
  std::uint8_t stored[3];
  auto got = s.file.ReadAt(1, stored, sizeof stored);
  if (!got || *got != sizeof stored) return;
  StampHeaderDate(today, stored[0]);
  if (std::memcmp(stored, today, sizeof today) == 0) return;
  // One attempt: an append of another user holds the header only for a moment, and the date is
  // not worth making a statement wait, let alone fail.
  auto lock = AcquireLock(s.file, s.layout.header, LockMode::kExclusive, LockPolicy{0, {}},
                          ErrorKind::kFileInUse, "");
  if (!lock) return;
  // A failed write leaves the earlier date, which nothing relies on.
  static_cast<void>(s.file.WriteAt(1, today, sizeof today));
}

}  // namespace qivo::dbf

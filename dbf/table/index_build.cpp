#include "dbf/table/index_build.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "dbf/table/cdx_builder.hpp"
#include "dbf/table/cdx_file.hpp"
#include "dbf/table/database_names.hpp"
#include "dbf/table/file.hpp"
#include "dbf/table/journal.hpp"
#include "dbf/table/key_expression.hpp"
#include "dbf/table/table_recovery.hpp"
#include "dbf/table/tag_entries.hpp"
#include "dbf/table/tag_key.hpp"

namespace qivo::dbf {
namespace {

// The tag built from the records: the key computed exactly for each, or the reason it is not.
Result<CdxTagSpec> buildTag(const Table& table, const CdxTag& tag,
                            const std::vector<std::string>& longNames) {
  auto key = TagKey::Compile(tag, table.header(), table.codec().codePage(), longNames);
  if (!key) return key.error();
  // Asked before the records are read, so a tag that cannot be written does not cost a pass over
  // the table.
  if (auto writable = key->Writable(); !writable) return writable.error();
  auto entries = TagEntries(table, *key);
  if (!entries) return entries.error();
  // The empty last member is the entry list; it is moved in on the next line rather than copied,
  // as it grows with the table.
  CdxTagSpec spec{tag.name, tag.keyExpression, tag.keyLength, key->pad(), tag.options, {}};
  spec.entries = std::move(*entries);
  spec.forExpression = tag.forExpression;
  return spec;
}

// An unsupported expression is reported as kReadOnly, the kind the index check uses for its
// refusals; other kinds pass unchanged, so kDamaged stays kDamaged.
Error refused(const std::filesystem::path& table, const Error& error) {
  return {error.kind() == ErrorKind::kNotSupported ? ErrorKind::kReadOnly : error.kind(),
          "The index of " + table.filename().string() + " is not built: " + error.message()};
}

}  // namespace

Status CreateStructuralIndex(const std::filesystem::path& path,
                             const std::vector<TagDefinition>& tags) {
  auto table = Table::Open(path, Table::Access::kRead, {});
  if (!table) return table.error();
  // Either sign is enough to refuse, an index file found or the flag in the header; Reindex asks
  // for both.
  if (table->indexPath() || table->flaggedIndex()) {
    return Error(ErrorKind::kReadOnly, table->name() + " has a structural index already");
  }
  auto names = LongFieldNames(path, table->header());
  if (!names) return names.error();
  std::vector<CdxTagSpec> specs;
  for (const auto& definition : tags) {
    // Compiled here just to learn the kind, width and nullability that fix the key length.
    // buildTag compiles the finished tag again.
    auto expression = KeyExpression::Compile(definition.expression, table->header(),
                                             table->codec().codePage(), *names);
    if (!expression) return refused(path, expression.error());
    CdxTag tag;
    tag.name = definition.name;
    for (auto& c : tag.name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    tag.keyExpression = definition.expression;
    tag.forExpression = definition.forExpression;
    // The FOR bit is derived from the text, so a caller that gives a FOR expression need not set
    // it in its options.
    tag.options = static_cast<std::uint8_t>(kTagCompact | kTagCompound | definition.options |
                                            (definition.forExpression.empty() ? 0 : kTagHasFor));
    // Keys of fields that take NULL carry FoxPro's null byte, except in candidate tags, which
    // take no NULL at all.
    const bool nullable = expression->nullable() && (definition.options & kTagCandidate) == 0;
    if (nullable) tag.options |= kTagNullable;
    // Text keys are as long as the expression's fixed width; the other kinds have a set binary
    // length, whatever the width of the field they come from.
    switch (expression->kind()) {
      case KeyKind::kCharacter:
        tag.keyLength = static_cast<std::uint16_t>(expression->width());
        break;
      case KeyKind::kInteger:
        tag.keyLength = 4;
        break;
      case KeyKind::kNumber:
      case KeyKind::kDate:
        tag.keyLength = 8;
        break;
      case KeyKind::kLogical:
        tag.keyLength = 1;
        break;
    }
    // The null byte comes on top of the value: a nullable text expression of width 10 gives keys
    // of 11 bytes, a nullable integer 5.
    if (nullable) ++tag.keyLength;
    auto spec = buildTag(*table, tag, *names);
    if (!spec) return refused(path, spec.error());
    specs.push_back(std::move(*spec));
  }
  auto cdxPath = path;
  cdxPath.replace_extension(".cdx");
  // The index goes first: if this fails, the header does not yet claim an index.
  if (auto written = WriteCdx(cdxPath, specs); !written) return written;
  auto file = File::Open(path, File::Access::kReadWrite);
  if (!file) return file.error();
  // The new bit is joined to the flags read when the table was opened, so the other flags in that
  // byte keep their values.
  const auto flags = static_cast<std::uint8_t>(table->header().tableFlags | kTableHasCdx);
  if (auto written = file->WriteAt(28, &flags, 1); !written) return written;
  return file->Sync();
}

Result<ReindexSummary> Reindex(const std::filesystem::path& path, const LockPolicy& locks) {
  // A journal left by a writer cut short is replayed first: the rebuild reads whole records.
  if (auto recovered = RecoverTable(path, locks); !recovered) return recovered.error();
  auto table = Table::Open(path, Table::Access::kRead, locks);
  if (!table) return table.error();
  if (!table->indexPath() || !table->flaggedIndex()) {
    return Error(ErrorKind::kNotFound, table->name() + " has no structural index");
  }
  auto names = LongFieldNames(path, table->header());
  if (!names) return names.error();
  auto dbf = File::Open(path, File::Access::kReadWrite);
  if (!dbf) return dbf.error();
  // No record is added while the index is rebuilt; changes of records wait for the index lock.
  const LockLayout layout =
      LockLayoutFor(true, table->header().headerLength, table->header().recordLength);
  auto headerLock =
      AcquireLock(*dbf, layout.header, LockMode::kExclusive, locks, ErrorKind::kFileInUse,
                  "File is in use by another user (" + table->name() + ")");
  if (!headerLock) return headerLock.error();
  auto current = CdxFile::Open(*table->indexPath(), locks);
  if (!current) return current.error();
  auto cdx = File::Open(*table->indexPath(), File::Access::kReadWrite);
  if (!cdx) return cdx.error();
  auto indexLock = AcquireLock(
      *cdx, kCompanionLockOffset, LockMode::kExclusive, locks, ErrorKind::kFileInUse,
      "File is in use by another user (index " + table->indexPath()->filename().string() + ")");
  if (!indexLock) return indexLock.error();
  // FoxPro numbers tags by where their headers lie in the file, not by name.
  std::vector<CdxTag> tags = current->tags();
  std::stable_sort(tags.begin(), tags.end(), [](const CdxTag& a, const CdxTag& b) {
    return a.headerOffset < b.headerOffset;
  });
  ReindexSummary summary;
  auto count = table->RecordCount();
  if (!count) return count.error();
  summary.records = *count;
  std::vector<CdxTagSpec> specs;
  for (const auto& tag : tags) {
    auto spec = buildTag(*table, tag, *names);
    if (!spec) return refused(path, spec.error());
    summary.tags.push_back(tag.name);
    summary.built.push_back({tag.keyExpression, tag.forExpression, spec->entries.size()});
    specs.push_back(std::move(*spec));
  }
  auto image = CdxImage(specs);
  if (!image) return image.error();
  // The counter goes on from the old one, so that every user notices the new pages; pages of
  // the old file beyond the new ones are left unused, as FoxPro leaves pages.
  auto state = ReadCdxHeaderState(*cdx);
  if (!state) return state.error();
  std::string header(8, '\0');
  WriteU32(reinterpret_cast<std::uint8_t*>(header.data()), 0);
  WriteU32BE(reinterpret_cast<std::uint8_t*>(header.data()) + 4, state->counter + 1);
  std::memcpy(image->data() + 4, header.data(), header.size());
  // The journal holds what the file must become; the header, guarded, is replayed only over the
  // index as this rebuild found it.
  CommitPlan plan;
  std::string found(8, '\0');
  WriteU32(reinterpret_cast<std::uint8_t*>(found.data()), state->freeHead);
  WriteU32BE(reinterpret_cast<std::uint8_t*>(found.data()) + 4, state->counter);
  plan.Add(TableFileKind::kIndex, *cdx, 0, std::move(*image));
  plan.Add(TableFileKind::kIndex, *cdx, 4, std::move(header), std::move(found));
  if (auto written = CommitThroughJournal(JournalPathFor(path), plan, *dbf, locks); !written) {
    return written.error();
  }
  return summary;
}

}  // namespace qivo::dbf

/*
 * Builds a tag's entries from scratch by computing a key for each record read, then sorting and,
 * for a unique tag, thinning them out.
 */
#include "dbf/table/tag_entries.hpp"

#include <algorithm>

namespace qivo::dbf {

bool EntryBefore(const CdxEntry& a, const CdxEntry& b) {
  // std::string compares bytes as unsigned, so 0x80 sorts after 0x00.
  const int order = a.key.compare(b.key);
  return order != 0 ? order < 0 : a.recno < b.recno;
}

Result<std::vector<CdxEntry>> TagEntries(const Table& table, const TagKey& key) {
  auto count = table.RecordCount();
  if (!count) return count.error();
  const std::size_t length = table.header().recordLength;
  constexpr std::uint32_t kBatch = 1024;
  std::vector<CdxEntry> entries;
  std::vector<std::uint8_t> records;
  for (std::uint32_t first = 1; first <= *count; first += kBatch) {
    // For 2500 records the batches are 1024, 1024 and 452.
    auto read = table.ReadRecords(first, std::min(kBatch, *count - first + 1), records);
    if (!read) return read.error();
    for (std::uint32_t i = 0; i < *read; ++i) {
      auto entry = key.KeyOf(records.data() + i * length);
      if (!entry) return entry.error().Wrap("record " + std::to_string(first + i) + ", ");
      // An empty key means the FOR expression left the record out.
      if (*entry) entries.push_back({std::move(**entry), first + i});
    }
  }
  std::sort(entries.begin(), entries.end(), EntryBefore);
  // Needs the sort first: equal keys are then neighbours, lowest record number in front, and
  // std::unique keeps that one.
  if ((key.tag().options & kTagUnique) != 0) {
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](const CdxEntry& a, const CdxEntry& b) { return a.key == b.key; }),
                  entries.end());
  }
  return entries;
}

}  // namespace qivo::dbf

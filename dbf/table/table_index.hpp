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

  [[nodiscard]] const std::vector<TagKey>& keys() const noexcept { return keys_; }

  // Record `recno` changes from `before` (nullptr for a new record) to `after`. Under the index
  // lock, taken after the caller's record or header lock: computes every tag's old and new
  // entry, refuses a second record with a candidate tag's key (kDuplicateKey) and an index that
  // misses the old entry, and only then runs `write` (the record's own write); then moves the
  // entries of the tags whose entry changed (a unique tag keeps the first record of a key) and
  // commits. Nothing is written when a check fails.
  [[nodiscard]] Status Change(std::uint32_t recno, const std::uint8_t* before,
                              const std::uint8_t* after, const std::function<Status()>& write);

 private:
  TableIndex(std::vector<TagKey> keys, CdxWriter writer)
      : keys_(std::move(keys)), writer_(std::move(writer)) {}

  std::vector<TagKey> keys_;
  CdxWriter writer_;
};

}  // namespace qivo::dbf

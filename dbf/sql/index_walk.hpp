#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dbf/table/error.hpp"
#include "dbf/table/table.hpp"
#include "dbf/table/tag_key.hpp"

namespace qivo::dbf::sql {

// What the conditions joined by AND at the top of a WHERE say of one field, in the terms of the
// keys a tag holds for it. Every bound is inclusive: a walk between them finds at least the
// records that match, and each record found is still tested against the whole WHERE.
struct FieldBounds {
  std::uint32_t offset = 0;  // the field's place in the record
  // Character fields: bytes in the table's code page. The field's bytes are not below `low`, and
  // their first `high->size()` bytes not above `high`: a prefix bounds from both sides, the whole
  // width on both sides fixes the field.
  std::optional<std::string> low;
  std::optional<std::string> high;
  // Numeric and date fields: bounds on the value (a date as its Julian day).
  std::optional<double> lowNumber;
  std::optional<double> highNumber;
};

// The records a walk of one tag found, each with the key the tag lists it under: whoever reads a
// record checks that its data still give that key (Table::CheckInStep).
struct WalkedRecords {
  std::vector<std::uint32_t> records;   // in record order, or in the order asked for
  bool inOrder = false;                 // in the order asked for (ORDER BY from the tag)
  std::optional<TagKey> tag;            // the tag walked
  std::vector<const Field*> keyFields;  // the fields its key is made of
  // The keys of runs of records listed under one key: run r starts at records[runs[r]], its key
  // at r * the tag's key length (in record order, each record is a run).
  std::string keys;
  std::vector<std::size_t> runs;

  // Whether the data of candidate `candidate` (`record`, read) give the key it was found under,
  // told quickly from the key's fields where that is plain (C fields' bytes, an I, N or F
  // field's value). False is no verdict: Table::CheckInStep then decides through the tag's own
  // key expression.
  // `memo` keeps, per run, the bytes last found in step with its key between calls: the records
  // of a run of equal keys mostly hold the same bytes, which are then not read as a number again,
  // in whatever order the records are checked.
  struct Memo {
    std::size_t run = 0;   // the run of the candidate asked for last (a caller may set it)
    std::string verified;  // per run, as wide as the key's field
    std::vector<std::uint8_t> known;  // per run: `verified` holds its bytes
  };
  // The key the tag lists candidate `candidate` under.
  [[nodiscard]] std::string_view ListedKey(std::size_t candidate, Memo& memo) const;
  [[nodiscard]] bool QuicklyInStep(std::size_t candidate, const std::uint8_t* record,
                                   Memo& memo) const;
  // The same for a record of run `run` (of candidates checked out of turn, whose runs are known).
  [[nodiscard]] bool QuicklyInStepInRun(std::size_t run, const std::uint8_t* record,
                                        Memo& memo) const;
  // The key of run `run`.
  [[nodiscard]] std::string_view KeyOfRun(std::size_t run) const;
};

// ORDER BY's fields (by their offsets), all in one direction.
struct WantedOrder {
  std::vector<std::uint32_t> offsets;
  bool descending = false;
};

// The records that may match, found by walking the tag that bounds them best: a tag on one field
// of type C, I, N, F, B or D, or on C fields joined with '+', that holds every record (no UNIQUE,
// no FOR other than !DELETED() under SET DELETED ON, MACHINE collation, ascending), bounded on
// its leading fields. When `order` is given and a tag's fields are those of ORDER BY, that tag
// is walked (whole if need be) and the records come in its order. Nothing when no tag serves:
// the caller reads the whole table. A walk not wanted for its order gives up, with nothing, once it
// finds more than `mostRecords` (when not 0): reading the whole table is then cheaper.
Result<std::optional<WalkedRecords>> WalkBestTag(const Table& table,
                                                 const std::vector<FieldBounds>& bounds,
                                                 const WantedOrder* order, bool hideDeleted,
                                                 std::size_t mostRecords = 0);

}  // namespace qivo::dbf::sql

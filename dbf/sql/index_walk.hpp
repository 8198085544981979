#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dbf/table/error.hpp"
#include "dbf/table/table.hpp"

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

// The records a walk of one tag found.
struct WalkedRecords {
  std::vector<std::uint32_t> records;  // in record order, or in the order asked for
  bool inOrder = false;                // in the order asked for (ORDER BY from the tag)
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

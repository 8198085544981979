#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dbf/sql/expression.hpp"
#include "dbf/sql/index_walk.hpp"
#include "dbf/sql/predicate.hpp"
#include "dbf/sql/statement.hpp"
#include "dbf/table/error.hpp"
#include "dbf/table/table.hpp"

namespace qivo::dbf::sql {

// A comparison of character fields (joined with '+') with a constant text, tested on the stored
// bytes: the constant is turned into the table's code page once. `target` is as long as the
// fields for == (padded with blanks), and for = as long as the text written on the right: the
// fields' first bytes must be those.
struct RawMatch {
  std::vector<const Field*> fields;
  std::string target;
  bool impossible = false;

  [[nodiscard]] bool Matches(const FieldCodec& codec, const std::uint8_t* record) const;
  [[nodiscard]] std::size_t width() const;
};

// <, <=, >, >= or BETWEEN of one character field with constant texts, tested on the stored bytes
// in the code page's order (MACHINE collation), the shorter side padded with blanks.
struct RawRange {
  struct Bound {
    std::string bytes;  // as wide as the field
    int beyond = 0;     // blanks against what the text has beyond the field's width
    bool inclusive = true;
  };
  const Field* field = nullptr;
  std::optional<Bound> low;
  std::optional<Bound> high;

  [[nodiscard]] bool Matches(const FieldCodec& codec, const std::uint8_t* record) const;
};

// How one WHERE is tested on a table's records, and which records it reads.
struct Plan {
  std::vector<RawMatch> raw;
  std::vector<RawRange> ranges;
  std::vector<BoundComparison> other;
  std::vector<BoundPredicate> predicates;  // tested after the rest
  bool impossible = false;
  // The records that may match, from an index, in record order unless `inOrder`; nothing when
  // every record has to be read.
  std::optional<std::vector<std::uint32_t>> candidates;
  bool inOrder = false;  // the candidates come in the order asked for
  // Candidates from a walk of a tag, with the key the tag lists each under: a record read whose
  // data no longer give that key fails the statement (the records in `walked` are moved to
  // `candidates`).
  std::optional<WalkedRecords> walked;
  // The caller may stop early (TOP n in a tag's order): candidates are read one by one as
  // visited, never the whole table ahead.
  bool readLazily = false;
};

// `header` is the table's, or its copy with the long names of a database container. With
// `order`, a tag whose order is ORDER BY's may give the records in that order (then inOrder).
Result<Plan> MakePlan(const Table& table, const TableHeader& header, bool hideDeleted,
                      const Condition& condition, const std::vector<Value>& parameters,
                      const WantedOrder* order = nullptr);

// Whether the record meets the whole WHERE.
Result<bool> Matches(const Plan& plan, const Table& table, const std::uint8_t* record,
                     bool hideDeleted);

// Calls `visit(recno, record)` for every record the plan selects: in record order, or in the
// order asked for when the plan's candidates come in it; `visit` answers whether to go on.
// Candidates in a tag's order from most of the table are visited from the whole table read into
// memory: into the room `wholeTable(bytes)` gives when given (where the caller keeps what it
// visited), else a buffer of its own.
using RecordVisit = std::function<Result<bool>(std::uint32_t, const std::uint8_t*)>;
using WholeTableRoom = std::function<std::uint8_t*(std::size_t bytes)>;
Status ForEachMatch(const Table& table, const Plan& plan, bool hideDeleted,
                    const RecordVisit& visit, const WholeTableRoom& wholeTable = {});

}  // namespace qivo::dbf::sql

#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "dbf/sql/expression.hpp"
#include "dbf/sql/statement.hpp"
#include "dbf/table/code_page.hpp"

namespace qivo::dbf::sql {

// A condition beyond equality bound to a table and to one execution's parameters.
struct BoundPredicate {
  Predicate::Kind kind = Predicate::Kind::kCompare;
  CompareOp op = CompareOp::kNotEqual;
  bool negated = false;
  bool exact = false;  // kEqual: == rather than =
  // kCompare, kEqual, kIn, kBetween, kLike: the tested value against each other value, bound in
  // pairs so that each side is converted as a comparison converts it (dates, numbers in text).
  std::vector<BoundComparison> pairs;
  BoundExpression tested;                // kIsNull
  std::vector<BoundPredicate> children;  // kAnd, kOr, kNot
};

Result<BoundPredicate> BindPredicate(const Predicate& predicate, const TableHeader& header,
                                     const std::vector<Value>& parameters);

// SQL's three answers: a comparison with NULL is neither true nor false.
enum class Truth { kFalse, kTrue, kUnknown };

Result<Truth> Test(const BoundPredicate& predicate, const FieldCodec& codec,
                   const std::uint8_t* record);

// The same on values that are not a record's (HAVING on a grouped result): `evaluate` gives the
// value of each expression of the predicate.
using Evaluator = std::function<Result<Value>(const BoundExpression&)>;
// With `machine`, texts are ordered as in Compare.
Result<Truth> Test(const BoundPredicate& predicate, const Evaluator& evaluate,
                   const CodePage* machine = nullptr);

// FoxPro's order of two values of one type: text padded with blanks and compared byte by byte
// (with `machine`, the bytes of that code page: FoxPro's MACHINE collation, which a table's tags
// follow), numbers by value, dates and date-times in time, .F. before .T.; nothing when either is
// NULL or they cannot be compared.
std::optional<int> Compare(const Value& left, const Value& right,
                           const CodePage* machine = nullptr);

// FoxPro's EMPTY(): blank text, zero, .F., the empty date; never NULL.
bool IsEmpty(const Value& value);

// SQL LIKE: % any run, _ any one character; letter case ignored when asked, and with
// `backslashEscapes` a backslash takes the character after it literally (catalog patterns).
bool LikeMatches(std::string_view text, std::string_view pattern, bool ignoreCase,
                 bool backslashEscapes);

}  // namespace qivo::dbf::sql

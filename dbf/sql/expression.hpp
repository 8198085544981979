#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dbf/sql/statement.hpp"
#include "dbf/table/error.hpp"
#include "dbf/table/field_codec.hpp"
#include "dbf/table/table_header.hpp"
#include "dbf/table/value.hpp"

namespace qivo::dbf::sql {

// The FoxPro type of an expression.
enum class Type { kCharacter, kBinary, kNumeric, kLogical, kDate, kDateTime, kNull };

Type TypeOf(const Field& field);
Type TypeOf(const Value& value);
const char* TypeName(Type type);

// An expression bound to a table and to the parameter values of one execution.
struct BoundExpression {
  struct Term {
    const Field* field = nullptr;  // a column, or else
    Value constant;                // a parameter or literal
    bool parameter = false;        // the constant came from a parameter marker
  };
  std::vector<Term> terms;
  Type type = Type::kNull;

  [[nodiscard]] bool constant() const;
  [[nodiscard]] bool onlyFields() const;
};

Result<BoundExpression> Bind(const Expression& expression, const TableHeader& header,
                             const std::vector<Value>& parameters);

// The value of the expression for one record: FoxPro's "+" concatenates character values with
// their trailing blanks, or adds numbers; NULL anywhere gives NULL.
Result<Value> Evaluate(const BoundExpression& expression, const FieldCodec& codec,
                       const std::uint8_t* record);

// A comparison ready to test records.
struct BoundComparison {
  BoundExpression left;
  BoundExpression right;
  bool exact = true;  // == rather than =
};

// Checks that the two sides can be compared; a constant text compared with a date or date-time
// becomes that date (the driver receives {d '…'} escapes as text), and a parameter's text that
// holds a number compared with a numeric field becomes that number (clients send decimals as
// text); text that is no number stays text and is refused as a type mismatch.
Result<BoundComparison> BindComparison(const Comparison& comparison, const TableHeader& header,
                                       const std::vector<Value>& parameters);

// FoxPro's == (`exact`): the shorter text is padded with blanks and then compared exactly.
// FoxPro's = between texts, as under SET EXACT OFF: the right side's length decides, so a
// right side shorter than the left matches the left's beginning ('abc' = 'ab', and anything
// = ''), and a longer one must be the left followed by blanks. Numbers by value; NULL equals
// nothing.
bool Equal(const Value& left, const Value& right, bool exact = true);

}  // namespace qivo::dbf::sql

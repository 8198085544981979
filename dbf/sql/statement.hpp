#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dbf/table/value.hpp"

namespace qivo::dbf::sql {

// The statements this data source understands, as parsed; names keep the letter case written.

struct ColumnRef {
  std::string name;
};
struct ParameterRef {
  int index = 0;  // from 0, in the order the markers appear in the text
};
struct Literal {
  Value value;
};
using Operand = std::variant<ColumnRef, ParameterRef, Literal>;

// Operands joined with "+": FoxPro's concatenation of character values (trailing blanks kept) or
// sum of numbers.
struct Expression {
  std::vector<Operand> terms;
};

// left == right (exact) or left = right.
struct Comparison {
  Expression left;
  Expression right;
  bool exact = true;
};

// The ordering comparisons and tests beyond equality, which are checked record by record.
enum class CompareOp { kNotEqual, kLess, kLessEqual, kGreater, kGreaterEqual };

struct Predicate {
  enum class Kind { kCompare, kEqual, kAnd, kOr, kNot, kIn, kBetween, kLike, kIsNull, kEmpty };
  Kind kind = Kind::kCompare;
  CompareOp op = CompareOp::kNotEqual;  // kCompare
  Expression left;                      // the value tested (all but kAnd, kOr, kNot)
  // kCompare, kEqual, kLike: the other side; kIn: the list; kBetween: low and high.
  std::vector<Expression> values;
  bool negated = false;             // NOT IN, NOT BETWEEN, NOT LIKE, IS NOT NULL
  bool exact = false;               // kEqual: == rather than =
  std::vector<Predicate> children;  // kAnd, kOr, kNot
};

// Conditions joined with AND; empty means every record. The equality comparisons at the top
// (what the agent sends) are kept apart: they can be tested on the stored bytes and through a
// tag.
struct Condition {
  std::vector<Comparison> all;
  std::vector<Predicate> others;

  [[nodiscard]] bool empty() const { return all.empty() && others.empty(); }
};

struct OrderKey {
  std::string column;  // a field of the table, or else
  int position = 0;    // a result column, from 1
  bool descending = false;
};

struct SelectItem {
  enum class Kind { kAllColumns, kColumn, kCount, kSum, kMin, kMax, kAvg };
  Kind kind = Kind::kColumn;
  std::string column;  // kColumn and the aggregates of a column
  std::string label;   // AS label, if written
};

// FoxPro's limit on the fields of a table, and so on the columns of a result.
inline constexpr std::size_t kMostResultColumns = 255;

struct Select {
  std::vector<SelectItem> items;
  std::string table;
  Condition where;
  std::vector<OrderKey> orderBy;
  std::vector<std::string> groupBy;  // fields; one result row per distinct combination
  std::optional<Predicate> having;   // on the result columns, by name or label
  bool distinct = false;
  int top = 0;  // TOP n: the first n records in ORDER BY's order and those tied with the last
};

struct Insert {
  std::string table;
  std::vector<std::string> columns;  // empty: every field, in the table's order
  std::vector<Operand> values;
};

struct Update {
  std::string table;
  std::vector<std::pair<std::string, Expression>> assignments;
  Condition where;
};

struct Delete {
  std::string table;
  Condition where;
};

// SET REPROCESS TO n [SECONDS]
struct SetReprocess {
  int count = 0;
  bool seconds = false;
};

// SET DELETED ON|OFF
struct SetDeleted {
  bool hide = true;
};

// CREATE TABLE name (field type[(width[, decimals])] [NULL|NOT NULL] [PRIMARY KEY|UNIQUE], …):
// a free table; PRIMARY KEY and UNIQUE give it a candidate tag on the field.
struct FieldDefinition {
  std::string name;
  char type = 'C';
  int length = 0;
  int decimals = 0;
  bool nullable = false;
  bool candidate = false;
};

struct CreateTableStatement {
  std::string table;
  std::vector<FieldDefinition> fields;
};

using Statement =
    std::variant<Select, Insert, Update, Delete, SetReprocess, SetDeleted, CreateTableStatement>;

struct ParsedStatement {
  Statement statement;
  int parameterCount = 0;
};

}  // namespace qivo::dbf::sql

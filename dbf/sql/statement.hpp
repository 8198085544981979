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

// Comparisons joined with AND; empty means every record.
struct Condition {
  std::vector<Comparison> all;
};

struct SelectItem {
  enum class Kind { kAllColumns, kColumn, kCount, kSum };
  Kind kind = Kind::kColumn;
  std::string column;  // kColumn, kSum
  std::string label;   // AS label, if written
};

// FoxPro's limit on the fields of a table, and so on the columns of a result.
inline constexpr std::size_t kMostResultColumns = 255;

struct Select {
  std::vector<SelectItem> items;
  std::string table;
  Condition where;
};

struct Insert {
  std::string table;
  std::vector<std::string> columns;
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

using Statement = std::variant<Select, Insert, Update, Delete, SetReprocess, SetDeleted>;

struct ParsedStatement {
  Statement statement;
  int parameterCount = 0;
};

}  // namespace qivo::dbf::sql

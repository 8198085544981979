/*
 * Runs parsed SQL statements against DBF tables, and describes columns and parameters without
 * running them. Execute picks a path by statement type. A SELECT is shaped, ordered and planned;
 * ForEachMatch then feeds records into result rows or into Grouping, after which come HAVING,
 * sorting and TOP. UPDATE and DELETE share runChanges, which lists matching records and tests each
 * again before changing it. Shapes, orderings and bound expressions point at fields of a header,
 * which must outlive them. Lock settings and the hiding of deleted records live in the session and
 * carry over between statements.
 */
#include "dbf/sql/executor.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <functional>
#include <set>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "dbf/sql/expression.hpp"
#include "dbf/sql/plan.hpp"
#include "dbf/sql/predicate.hpp"
#include "dbf/table/companion.hpp"
#include "dbf/table/database_names.hpp"
#include "dbf/table/index_build.hpp"
#include "dbf/table/table.hpp"
#include "dbf/table/table_create.hpp"

namespace qivo::dbf::sql {
namespace {

// The column size reported for memo and general fields, whose width in the record says nothing
// about the length of their contents.
constexpr std::uint32_t kLongSize = 2147483647;

// The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
// above 127 become where char is signed.
std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The name must be longer than the extension, so ".dbf" alone does not count. Case is ignored:
// "A.DBF" passes.
bool endsWithDbf(const std::string& name) {
  return name.size() > 4 && lower(name.substr(name.size() - 4)) == ".dbf";
}

}  // namespace

// Works on a copy, so the table's own header keeps its short names. System fields have no entry in
// the list of long names, hence the separate counter: with fields A, a system field and B and the
// names alpha and beta, B gets beta. A field keeps its short name where its entry is empty or the
// list has run out.
Result<TableHeader> HeaderWithLongNames(const Table& table) {
  TableHeader header = table.header();
  auto names = LongFieldNames(table.path(), header);
  if (!names) return names.error();
  std::size_t next = 0;
  for (auto& field : header.fields) {
    if (field.system() || next >= names->size()) continue;
    if (!(*names)[next].empty()) field.name = (*names)[next];
    ++next;
  }
  return header;
}

// The file name of table `name` in the folder; names that would reach outside it are refused.
Result<std::string> tableFileName(const std::string& name) {
  // A leading dot covers "..", the separators and the colon cover folders and drives, and a NUL
  // would end the name early in calls that take C strings.
  if (name.empty() || name.front() == '.' || name.find_first_of("/\\:") != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return Error(ErrorKind::kNotFound, "Invalid table name '" + name + "'");
  }
  // An extension already given is kept as written: "clients" becomes "clients.dbf", while
  // "Clients.DBF" stays.
  return endsWithDbf(name) ? name : name + ".dbf";
}

// Common way in for statements that work on an existing table. The name is matched without regard
// to case, and the session's lock and index settings go to the table, so a SET REPROCESS run
// earlier applies to tables opened after it.
Result<Table> OpenTable(const Session& session, const std::string& name, Table::Access access) {
  auto fileName = tableFileName(name);
  if (!fileName) return fileName.error();
  const std::string& file = *fileName;
  auto path = FindIgnoringCase(session.folder, file);
  if (!path) return Error(ErrorKind::kNotFound, "File '" + file + "' does not exist");
  return Table::Open(*path, access, session.locks, session.indexes);
}

namespace {

// One warning for the statement when opening its table found the journal of a statement cut
// short (a writer killed, the power lost) and made the table whole again.
void warnOfRecovery(const Table& table, Outcome& outcome) {
  std::string what;
  switch (table.recovery()) {
    case JournalOutcome::kNone:
      return;
    case JournalOutcome::kReplayed:
      what = "a change cut short was completed from its journal";
      break;
    case JournalOutcome::kTorn:
      what = "a change cut short before it reached the table was dropped";
      break;
    case JournalOutcome::kOutdated:
      what = "the journal of a change cut short was dropped, the table had been changed since";
      break;
  }
  outcome.warnings.push_back(
      {WarningKind::kTableRecovered, "Table " + table.name() + " was recovered: " + what});
}

// The types whose result columns have a size of their own, not the field's width.
struct FixedShape {
  char type;
  ColumnKind kind;
  std::uint32_t size;
};
// Searched by infoOf for types its switch does not name. A type without a row here keeps the kind
// ColumnInfo starts with and the field's own width.
constexpr FixedShape kFixedShapes[] = {
    {'Y', ColumnKind::kDecimal, 19},   {'I', ColumnKind::kInteger, 10},
    {'B', ColumnKind::kDouble, 15},    {'D', ColumnKind::kDate, 10},
    {'T', ColumnKind::kTimestamp, 19}, {'L', ColumnKind::kBit, 1},
};

// Describes a result column that shows a field. A label from the query wins over the field name,
// which is otherwise given in lower case: CITY without AS comes out as "city". The size starts as
// the field's width and is replaced for types where that is not the width of the value.
ColumnInfo infoOf(const Field& field, const std::string& label) {
  ColumnInfo info;
  info.name = label.empty() ? lower(field.name) : label;
  info.nullable = field.nullable();
  info.size = field.length;
  switch (field.type) {
    case 'C':
      info.kind = field.binary() ? ColumnKind::kBinary : ColumnKind::kChar;
      break;
    case 'V':
      info.kind = field.binary() ? ColumnKind::kVarBinary : ColumnKind::kVarChar;
      break;
    case 'Q':
      info.kind = ColumnKind::kVarBinary;
      break;
    case 'M':
      info.kind = field.binary() ? ColumnKind::kLongBinary : ColumnKind::kLongChar;
      info.size = kLongSize;
      break;
    case 'G':
    case 'P':
    case 'W':
      info.kind = ColumnKind::kLongBinary;
      info.size = kLongSize;
      break;
    case 'N':
    case 'F':
      info.kind = ColumnKind::kDecimal;
      break;
    default:
      for (const FixedShape& shape : kFixedShapes) {
        if (shape.type != field.type) continue;
        info.kind = shape.kind;
        info.size = shape.size;
      }
      break;
  }
  // Currency keeps four decimals whatever its header says; N, F and B have the field's.
  if (info.kind == ColumnKind::kDecimal || info.kind == ColumnKind::kDouble) {
    info.decimals = field.type == 'Y' ? 4 : field.decimals;
  }
  return info;
}

// Not nullable, because a count has a value even when no record matches: Grouping then gives 0.
ColumnInfo countInfo(const std::string& label) {
  return {label.empty() ? "cnt" : label, ColumnKind::kInteger, 10, 0, false};
}

// Also used for AVG, which puts its own name in place of "sum_". The result is nullable although
// the field may not be: with no number to add up, Grouping gives NULL.
ColumnInfo sumInfo(const Field& field, const std::string& label) {
  return {label.empty() ? "sum_" + lower(field.name) : label, ColumnKind::kDouble, 15,
          field.decimals, true};
}

// The answer for a parameter that DescribeParameters cannot tie to a column.
ColumnInfo unknownParameter() { return {"", ColumnKind::kVarChar, 254, 0, true}; }

// What a SELECT returns, worked out before a record is read. columns, fields and kinds run in
// parallel, one entry per result column after * is expanded. The field pointers lead into the
// header given to shapeOf, so that header must stay alive and unmoved.
struct SelectShape {
  std::vector<ColumnInfo> columns;
  std::vector<const Field*> fields;  // per column: the field shown or summed (none for COUNT)
  std::vector<SelectItem::Kind> kinds;
  std::vector<const Field*> groupedBy;  // GROUP BY's fields, in its order
  // Also true for a GROUP BY without COUNT, SUM and the like, since its rows come from Grouping
  // too.
  bool aggregate = false;
};

// Resolves the select list against the header and refuses combinations that have no meaning. Runs
// for DescribeColumns as well as for runSelect, so a column described before execution matches the
// one delivered later.
Result<SelectShape> shapeOf(const Select& select, const TableHeader& header) {
  SelectShape shape;
  bool plain = false;
  for (const auto& item : select.items) {
    switch (item.kind) {
      case SelectItem::Kind::kAllColumns:
        plain = true;
        for (const auto& field : header.fields) {
          if (field.system()) continue;
          shape.columns.push_back(infoOf(field, ""));
          shape.fields.push_back(&field);
          shape.kinds.push_back(SelectItem::Kind::kColumn);
        }
        break;
      case SelectItem::Kind::kColumn:
      case SelectItem::Kind::kSum:
      case SelectItem::Kind::kAvg:
      case SelectItem::Kind::kMin:
      case SelectItem::Kind::kMax: {
        const Field* field = header.FindField(item.column);
        if (field == nullptr) {
          return Error(ErrorKind::kColumnNotFound,
                       "SQL: Column '" + item.column + "' is not found");
        }
        const bool sum = item.kind == SelectItem::Kind::kSum;
        if (sum || item.kind == SelectItem::Kind::kAvg) {
          // Checked here so that the query fails before records are read, not in the middle of the
          // walk.
          if (TypeOf(*field) != Type::kNumeric) {
            return Error(ErrorKind::kTypeMismatch, std::string(sum ? "SUM" : "AVG") +
                                                       " of the non-numeric column " + item.column);
          }
          shape.aggregate = true;
          ColumnInfo info = sumInfo(*field, item.label);
          // sumInfo has named it "sum_..."; an unlabelled AVG of PRICE becomes "avg_price".
          if (!sum && item.label.empty()) info.name = "avg_" + lower(field->name);
          shape.columns.push_back(info);
        } else if (item.kind != SelectItem::Kind::kColumn) {
          shape.aggregate = true;
          const bool minimum = item.kind == SelectItem::Kind::kMin;
          ColumnInfo info = infoOf(*field, item.label);
          if (item.label.empty()) info.name = (minimum ? "min_" : "max_") + lower(field->name);
          // MIN and MAX of no records, or of NULLs alone, are NULL even where the field itself
          // cannot be.
          info.nullable = true;
          shape.columns.push_back(info);
        } else {
          plain = true;
          // Without GROUP BY a plain column passes here; mixing it with aggregates is caught after
          // the loop. With GROUP BY, fields are compared by address, so two names that lead to the
          // same field agree.
          bool grouped = select.groupBy.empty();
          for (const auto& name : select.groupBy) {
            grouped = grouped || header.FindField(name) == field;
          }
          if (!grouped) {
            return Error(ErrorKind::kSyntax, "Column '" + item.column +
                                                 "' is neither grouped nor aggregated (GROUP BY)");
          }
          shape.columns.push_back(infoOf(*field, item.label));
        }
        shape.fields.push_back(field);
        shape.kinds.push_back(item.kind);
        break;
      }
      case SelectItem::Kind::kCount:
        shape.aggregate = true;
        shape.columns.push_back(countInfo(item.label));
        // COUNT reads no field. The null entry keeps the three vectors aligned, and Grouping::Add
        // tests for it before decoding.
        shape.fields.push_back(nullptr);
        shape.kinds.push_back(item.kind);
        break;
    }
  }
  // Tested after * has been expanded, so the limit applies to result columns and not to items
  // written in the query.
  if (shape.columns.size() > kMostResultColumns) {
    return Error(ErrorKind::kNotSupported, "A SELECT of more than " +
                                               std::to_string(kMostResultColumns) +
                                               " columns is not supported by this DBF driver");
  }
  // Fields in GROUP BY need not be selected: they still split the records into groups and order
  // the rows.
  for (const auto& name : select.groupBy) {
    const Field* field = header.FindField(name);
    if (field == nullptr) {
      return Error(ErrorKind::kColumnNotFound, "SQL: Column '" + name + "' is not found");
    }
    shape.groupedBy.push_back(field);
  }
  if (select.having && !shape.aggregate && select.groupBy.empty()) {
    return Error(ErrorKind::kSyntax, "HAVING needs GROUP BY or an aggregate");
  }
  if (!select.groupBy.empty()) {
    if (std::any_of(select.items.begin(), select.items.end(), [](const SelectItem& item) {
          return item.kind == SelectItem::Kind::kAllColumns;
        })) {
      return Error(ErrorKind::kSyntax, "SELECT * cannot be grouped (GROUP BY)");
    }
    // SELECT city ... GROUP BY city has no aggregate function, yet must give one row per city; the
    // flag sends it through Grouping.
    shape.aggregate = true;
  } else if (plain && shape.aggregate) {
    return Error(ErrorKind::kSyntax, "Columns beside COUNT, SUM, MIN, MAX or AVG need GROUP BY");
  }
  return shape;
}

// ORDER BY: per key, the field it reads or the result column it names by position.
struct Ordering {
  // The three vectors have one entry per ORDER BY key, and the same index means the same key in
  // all of them.
  std::vector<const Field*> fields;    // nullptr where the key is a result column
  std::vector<std::size_t> positions;  // from 0, for result columns
  std::vector<bool> descending;
  [[nodiscard]] bool empty() const { return fields.empty(); }
};

// A grouped result can be ordered by its own columns alone, as the records are gone by then. A
// plain SELECT is ordered from the record, so it may also use a field that is not selected.
Result<Ordering> orderingOf(const Select& select, const TableHeader& header,
                            const SelectShape& shape) {
  Ordering ordering;
  if (shape.aggregate) {
    // A grouped result is ordered by its columns, named by position, label or field.
    for (const auto& key : select.orderBy) {
      // The column count serves as "not found": a name that matches nothing leaves it there, and
      // the range test below refuses it together with positions that are too high. With 3 columns,
      // ORDER BY 2 gives index 1, while ORDER BY 5 gives 4 and fails.
      std::size_t position = shape.columns.size();
      if (key.position > 0) {
        position = static_cast<std::size_t>(key.position) - 1;
      } else {
        // The first column of that name wins; the second loop condition stops the search there.
        for (std::size_t i = 0; i < shape.columns.size() && position == shape.columns.size(); ++i) {
          if (lower(shape.columns[i].name) == lower(key.column)) position = i;
        }
      }
      if (position >= shape.columns.size()) {
        return Error(ErrorKind::kColumnNotFound,
                     "ORDER BY of a grouped SELECT names one of its result columns, not '" +
                         (key.position > 0 ? std::to_string(key.position) : key.column) + "'");
      }
      ordering.fields.push_back(nullptr);
      ordering.positions.push_back(position);
      ordering.descending.push_back(key.descending);
    }
    return ordering;
  }
  for (const auto& key : select.orderBy) {
    const Field* field = nullptr;
    std::size_t position = 0;
    // A position leaves field null; orderKeysOf then goes through the shape to the field behind
    // that column.
    if (key.position > 0) {
      if (static_cast<std::size_t>(key.position) > shape.columns.size()) {
        return Error(ErrorKind::kColumnNotFound,
                     "ORDER BY " + std::to_string(key.position) + ": the result has only " +
                         std::to_string(shape.columns.size()) + " columns");
      }
      position = static_cast<std::size_t>(key.position) - 1;
    } else {
      // A field of the table takes precedence over a label of the same name.
      field = header.FindField(key.column);
      if (field == nullptr) {
        // A label given with AS names a result column.
        for (std::size_t i = 0; i < shape.columns.size() && field == nullptr; ++i) {
          if (lower(shape.columns[i].name) == lower(key.column) && shape.fields[i] != nullptr) {
            field = shape.fields[i];
          }
        }
      }
      if (field == nullptr) {
        return Error(ErrorKind::kColumnNotFound, "SQL: Column '" + key.column + "' is not found");
      }
    }
    ordering.fields.push_back(field);
    ordering.positions.push_back(position);
    ordering.descending.push_back(key.descending);
  }
  return ordering;
}

// NULL sorts first, as SQL_NULL_COLLATION says.
int orderOf(const Value& a, const Value& b, const CodePage* machine = nullptr) {
  // Two NULLs are equal, so a later key can decide between them. Values that Compare cannot rank
  // also count as equal, which leaves them to the next key or to record order.
  if (IsNull(a) || IsNull(b)) return IsNull(a) == IsNull(b) ? 0 : IsNull(a) ? -1 : 1;
  return Compare(a, b, machine).value_or(0);
}

// ORDER BY's key of a record: a character field by its stored bytes, so that text sorts in the
// code page's order (MACHINE collation) as the table's tags order it; other fields by value.
Result<Value> orderKeyOf(const FieldCodec& codec, const Field& field, const std::uint8_t* record) {
  // The raw bytes carry no mark for NULL, so that is asked separately; otherwise a NULL would sort
  // by whatever its bytes hold. The key has the field's full width, padding included.
  if (field.type != 'C' || field.binary()) return codec.Decode(field, record);
  if (codec.IsNull(field, record)) return Value(Null{});
  return Value(
      Binary{std::string(reinterpret_cast<const char*>(record) + field.offset, field.length)});
}

// ORDER BY as a tag could give it: fields only, all in one direction, on a plain SELECT.
std::optional<WantedOrder> wantedOrder(const Ordering& ordering, const SelectShape& shape) {
  // nullopt means the rows have to be sorted afterwards. That is so for a key given by position,
  // which has no field, and for mixed directions such as ORDER BY a, b DESC.
  if (ordering.empty() || shape.aggregate) return std::nullopt;
  WantedOrder wanted;
  wanted.descending = ordering.descending.front();
  for (std::size_t k = 0; k < ordering.fields.size(); ++k) {
    if (ordering.fields[k] == nullptr || ordering.descending[k] != wanted.descending) {
      return std::nullopt;
    }
    // Fields are passed by their offset in the record, which is the same whether the header
    // carries short or long names.
    wanted.offsets.push_back(ordering.fields[k]->offset);
  }
  return wanted;
}

// Keeps the rows (and their keys, where there are keys) at `picked`, in that order.
void pickRows(ResultRows& rows, std::vector<std::vector<Value>>& keys,
              const std::vector<std::size_t>& picked) {
  // Rows and keys are rearranged together, so that keys[i] still belongs to row i for the steps
  // that follow. Keys are moved out, so an index may occur only once in picked.
  rows.Pick(picked);
  if (keys.empty()) return;
  std::vector<std::vector<Value>> pickedKeys;
  pickedKeys.reserve(picked.size());
  for (const std::size_t i : picked) pickedKeys.push_back(std::move(keys[i]));
  keys = std::move(pickedKeys);
}

// Sorts the rows by their keys (one vector of key values per row), keeping record order among
// equal keys.
void sortRows(ResultRows& rows, std::vector<std::vector<Value>>& keys, const Ordering& ordering,
              const CodePage& machine) {
  // Positions are sorted instead of rows, which are then moved a single time by pickRows.
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    for (std::size_t k = 0; k < ordering.fields.size(); ++k) {
      const int compared = orderOf(keys[a][k], keys[b][k], &machine);
      // A descending key turns the comparison round instead of reversing the result, so rows with
      // equal keys stay in record order in both directions. The first key that differs decides.
      if (compared != 0) return ordering.descending[k] ? compared > 0 : compared < 0;
    }
    return false;
  });
  pickRows(rows, keys, order);
}

// The bytes that tell rows apart for DISTINCT: each value's kind and contents.
std::string distinctKey(const std::vector<Value>& row) {
  // Grouping uses the same key for its groups. NULL adds its kind and nothing more, so NULLs count
  // as equal to each other, both for DISTINCT and for GROUP BY.
  std::string key;
  for (const auto& value : row) {
    // The kind comes first, so values of different kinds with the same digits stay apart.
    key += static_cast<char>('0' + value.index());
    std::visit(
        [&key](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>) {
            // The length in front marks where the text ends, so a '|' or digits inside it cannot
            // be taken for the next value: "ab" adds 2:ab after its kind.
            key += std::to_string(v.size()) + ":" + v;
          } else if constexpr (std::is_same_v<T, Binary>) {
            key += std::to_string(v.bytes.size()) + ":" + v.bytes;
          } else if constexpr (std::is_same_v<T, double>) {
            // Taken by its bits, which tells apart doubles that would print alike. 0.0 and -0.0
            // compare equal but differ in bits, so both are written as 0.0.
            key += std::to_string(std::bit_cast<std::uint64_t>(v == 0 ? 0.0 : v));
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            key += std::to_string(v);
          } else if constexpr (std::is_same_v<T, bool>) {
            key += v ? 'T' : 'F';
          } else if constexpr (std::is_same_v<T, Currency>) {
            key += std::to_string(v.tenThousandths);
          } else if constexpr (std::is_same_v<T, Date>) {
            key += FormatDate(v);
          } else if constexpr (std::is_same_v<T, Timestamp>) {
            key += FormatTimestamp(v) + "." + std::to_string(v.millisecond);
          }
        },
        value);
    key += '|';
  }
  return key;
}

// DISTINCT keeps the first of equal rows; TOP n the first n and those tied with the last.
void trimRows(const Select& select, const Ordering& ordering, ResultRows& rows,
              std::vector<std::vector<Value>>& keys) {
  // Duplicates go before TOP counts, so TOP n yields n different rows where there are that many.
  // The rows are already in their final order here, so the first of equal rows is the one kept.
  if (select.distinct) {
    std::unordered_set<std::string> seen;
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (seen.insert(distinctKey(rows[i])).second) kept.push_back(i);
    }
    pickRows(rows, keys, kept);
  }
  // A TOP of 0 or less sets no limit.
  if (select.top <= 0 || rows.size() <= static_cast<std::size_t>(select.top)) return;
  // Ties extend the cut: TOP 2 over the keys 5, 7, 7, 9 starts at 2, takes the third row because
  // it equals the second, and stops at 9 with 3 rows. A plain SELECT without ORDER BY has no keys
  // and is cut at exactly n.
  std::size_t end = static_cast<std::size_t>(select.top);
  const auto tied = [&](std::size_t a, std::size_t b) {
    for (std::size_t k = 0; k < ordering.fields.size(); ++k) {
      if (orderOf(keys[a][k], keys[b][k]) != 0) return false;
    }
    return true;
  };
  while (end < rows.size() && !keys.empty() && tied(end, end - 1)) ++end;
  rows.Truncate(end);
}

// The result rows of an aggregate SELECT: one per distinct combination of the GROUP BY fields
// (one in all without GROUP BY, even when no record matches), in the order of those fields.
class Grouping {
 public:
  // Keeps references to both arguments, which must outlive it. Add is called once per matching
  // record, then Rows once at the end.
  Grouping(const SelectShape& shape, const FieldCodec& codec) : shape_(shape), codec_(codec) {}

  // Decodes what it needs from the record before touching a group, so a value that cannot be
  // decoded leaves the groups as they were.
  Status Add(const std::uint8_t* record) {
    std::vector<Value> values;
    for (std::size_t i = 0; i < shape_.kinds.size(); ++i) {
      if (shape_.fields[i] == nullptr) {
        values.emplace_back(Null{});
        continue;
      }
      auto value = codec_.Decode(*shape_.fields[i], record);
      if (!value) return value.error();
      values.push_back(std::move(*value));
    }
    std::vector<Value> grouped;
    for (const Field* field : shape_.groupedBy) {
      auto value = codec_.Decode(*field, record);
      if (!value) return value.error();
      grouped.push_back(std::move(*value));
    }
    // The map holds positions in groups_ and not pointers, because groups_ moves its elements as
    // it grows. Without GROUP BY the key is the empty string for every record, so they all fall
    // into one group.
    auto [at, added] = index_.try_emplace(distinctKey(grouped), groups_.size());
    if (added) {
      groups_.push_back(Group(shape_.kinds.size()));
      groups_.back().key = std::move(grouped);
    }
    Group& group = groups_[at->second];
    // Counts records, whatever their values, NULLs included.
    ++group.count;
    for (std::size_t i = 0; i < shape_.kinds.size(); ++i) {
      Value& value = values[i];
      switch (shape_.kinds[i]) {
        case SelectItem::Kind::kColumn:
          // shapeOf lets a plain column through only if it is grouped, so its value is the same
          // throughout the group and the first record's will do.
          if (added) group.values[i] = std::move(value);
          break;
        case SelectItem::Kind::kSum:
        case SelectItem::Kind::kAvg: {
          double number = 0;
          // A value that gives no number adds neither to the sum nor to the counter, so it does
          // not pull an average down.
          if (AsDouble(value, number)) {
            group.sums[i] += number;
            ++group.counted[i];
          }
          break;
        }
        case SelectItem::Kind::kMin:
        case SelectItem::Kind::kMax: {
          // NULLs are passed over, so the stored NULL gives way to the first real value and
          // remains only if none comes.
          if (IsNull(value)) break;
          const int wanted = shape_.kinds[i] == SelectItem::Kind::kMin ? -1 : 1;
          // Compare's answer is matched with exactly -1 or 1, not just by its sign. Equal or
          // incomparable values leave the earlier one in place.
          if (IsNull(group.values[i]) ||
              Compare(value, group.values[i], &codec_.codePage()).value_or(0) == wanted) {
            group.values[i] = std::move(value);
          }
          break;
        }
        default:
          break;
      }
    }
    return {};
  }

  // Sorts the groups and moves their values out, so Add must not follow: the positions in index_
  // no longer fit and the values are gone.
  std::vector<std::vector<Value>> Rows(bool grouped) {
    // SELECT COUNT(*) over no records still gives one row, holding 0, with NULL for SUM, AVG, MIN
    // and MAX. With GROUP BY, no records means no rows.
    if (groups_.empty() && !grouped) groups_.push_back(Group(shape_.kinds.size()));
    // In the order of the grouped fields, as FoxPro gives them.
    const CodePage* machine = &codec_.codePage();
    std::stable_sort(groups_.begin(), groups_.end(), [machine](const Group& a, const Group& b) {
      for (std::size_t i = 0; i < a.key.size(); ++i) {
        const int order = orderOf(a.key[i], b.key[i], machine);
        if (order != 0) return order < 0;
      }
      return false;
    });
    std::vector<std::vector<Value>> rows;
    for (Group& group : groups_) {
      std::vector<Value> row;
      for (std::size_t i = 0; i < shape_.kinds.size(); ++i) {
        switch (shape_.kinds[i]) {
          case SelectItem::Kind::kCount:
            row.emplace_back(group.count);
            break;
          case SelectItem::Kind::kSum:
            // With no number added the sum is NULL, not 0.
            row.push_back(group.counted[i] > 0 ? Value(group.sums[i]) : Value(Null{}));
            break;
          case SelectItem::Kind::kAvg:
            // Divides by the numbers added, not by the records: 10 and 20 beside a record without
            // a number give 30 / 2 = 15.
            row.push_back(group.counted[i] > 0
                              ? Value(group.sums[i] / static_cast<double>(group.counted[i]))
                              : Value(Null{}));
            break;
          default:
            row.push_back(std::move(group.values[i]));
            break;
        }
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

 private:
  struct Group {
    // One slot per result column in each vector, whatever its kind, so a column's index serves for
    // all three; slots a kind does not use stay at their start values.
    explicit Group(std::size_t columns)
        : values(columns, Value(Null{})), sums(columns, 0.0), counted(columns, 0) {}
    std::vector<Value> key;  // the GROUP BY fields' values
    std::int64_t count = 0;
    std::vector<Value> values;  // grouped columns; MIN and MAX so far
    std::vector<double> sums;
    std::vector<std::int64_t> counted;
  };

  const SelectShape& shape_;
  const FieldCodec& codec_;
  std::vector<Group> groups_;
  std::unordered_map<std::string, std::size_t> index_;
};

// HAVING: the grouped rows whose columns, named by their result names, meet the condition.
// The result columns stand in for fields so that the condition is bound and tested as a WHERE is.
Status keepHaving(const Select& select, const std::vector<ColumnInfo>& columns,
                  const std::vector<Value>& parameters, const CodePage& machine,
                  std::vector<std::vector<Value>>& rows) {
  if (!select.having) return {};
  TableHeader header;
  for (const auto& column : columns) {
    Field field;
    field.name = column.name;
    // Indexed by the number behind ColumnKind, so the letters must follow the order of that
    // enumeration, and a new kind needs a letter at its place.
    static constexpr char kTypes[] = {'C', 'V', 'M', 'Q', 'Q', 'Q', 'N', 'I', 'B', 'D', 'T', 'L'};
    field.type = kTypes[static_cast<std::size_t>(column.kind)];
    header.fields.push_back(field);
  }
  // The bound condition points at fields inside header.fields, so the vector must not change after
  // this.
  auto bound = BindPredicate(*select.having, header, parameters);
  if (!bound) return bound.error();
  std::vector<std::vector<Value>> kept;
  for (auto& row : rows) {
    auto truth = Test(
        *bound,
        [&](const BoundExpression& expression) -> Result<Value> {
          // Joined terms would have to be evaluated from a record, and a grouped row has none.
          if (expression.terms.size() != 1) {
            return Error(ErrorKind::kNotSupported,
                         "'+' in HAVING is not supported by this DBF driver");
          }
          const auto& term = expression.terms.front();
          if (term.field == nullptr) return term.constant;
          // The distance of the field from the start of the made-up header is the column's index,
          // since one field was added per column in order.
          return row[static_cast<std::size_t>(term.field - header.fields.data())];
        },
        &machine);
    if (!truth) return truth.error();
    // A condition that comes out as anything but true drops the row, as in a WHERE.
    if (*truth == Truth::kTrue) kept.push_back(std::move(row));
  }
  rows = std::move(kept);
  return {};
}

// ORDER BY's key of a record: per key, the field it reads or the result column it names.
Result<std::vector<Value>> orderKeysOf(const Ordering& ordering, const SelectShape& shape,
                                       const FieldCodec& codec, const std::uint8_t* record) {
  // Serves plain SELECTs, where a result column has a field behind it; grouped rows take their
  // keys from their own columns in runSelect. A key given by position is decoded to its value,
  // while one given by field goes through orderKeyOf.
  std::vector<Value> key;
  key.reserve(ordering.fields.size());
  for (std::size_t k = 0; k < ordering.fields.size(); ++k) {
    const Field* field = ordering.fields[k];
    auto value = field != nullptr ? orderKeyOf(codec, *field, record)
                                  : codec.Decode(*shape.fields[ordering.positions[k]], record);
    if (!value) return value.error();
    key.push_back(std::move(*value));
  }
  return key;
}

// Resolves the query against the table, plans the walk, collects rows and then filters, sorts and
// trims them. Errors in column names, grouping or ordering surface before a record is read.
Result<Outcome> runSelect(const Session& session, const Select& select,
                          const std::vector<Value>& parameters) {
  auto table = OpenTable(session, select.table, Table::Access::kRead);
  if (!table) return table.error();
  auto longNames = HeaderWithLongNames(*table);
  if (!longNames) return longNames.error();
  const FieldCodec& codec = table->codec();
  // The fields below are the store's: rows of records read their values through them later.
  auto store = std::make_shared<RecordStore>(std::move(*longNames), codec.codePage());
  // Shape, ordering and plan are built on the store's header, not on the table's: it has the long
  // names, and it lives on with the result after the table is closed.
  const TableHeader& header = store->header();
  auto shape = shapeOf(select, header);
  if (!shape) return shape.error();
  auto ordering = orderingOf(select, header, *shape);
  if (!ordering) return ordering.error();
  const std::optional<WantedOrder> wanted = wantedOrder(*ordering, *shape);
  // The wanted order is offered to the planner, and plan->inOrder tells whether the records will
  // arrive in it.
  auto plan = MakePlan(*table, header, session.hideDeleted, select.where, parameters,
                       wanted ? &*wanted : nullptr);
  if (!plan) return plan.error();
  std::vector<std::vector<Value>> keys;
  ResultSet result;
  result.columns = shape->columns;
  // A plain SELECT keeps its records, and a value is decoded when it is fetched; DISTINCT
  // compares whole rows of values, and a memo's value has to be read while the table is open.
  const bool byRecord =
      !shape->aggregate && !select.distinct &&
      std::all_of(shape->fields.begin(), shape->fields.end(),
                  [](const Field* field) { return RecordStore::HoldsValueOf(*field); });
  // The rows share ownership of the store, which keeps the records and fields alive until the
  // result is dropped.
  if (byRecord) result.rows = ResultRows(store, shape->fields);
  Grouping grouping(*shape, codec);
  // TOP n in a tag's order ends the walk after the n-th row and the rows tied with it; the
  // keys are kept for that and for the sort.
  const bool stopsEarly = plan->inOrder && select.top > 0 && !select.distinct;
  plan->readLazily = stopsEarly;
  // Keys are collected for a sort, or to find the rows tied at a TOP. When a tag gives the order
  // and there is no TOP, neither is needed and the work is saved.
  const bool keyed = !ordering->empty() && (!plan->inOrder || select.top > 0);
  // A negative TOP is raised to 0 first, since converting it to an unsigned type would give a huge
  // number.
  const auto top = static_cast<std::size_t>(std::max(select.top, 0));
  // Room for every row a SELECT will make, where that is known: 200,000 rows would otherwise be
  // moved many times over as they grow.
  if (!shape->aggregate && !stopsEarly) {
    // An upper bound: candidates that turn out not to match just leave room unused.
    if (plan->candidates) {
      result.rows.reserve(plan->candidates->size());
    } else if (select.where.empty() && !plan->impossible) {
      auto count = table->RecordCount();
      if (!count) return count.error();
      result.rows.reserve(*count);
    }
  }
  auto visited = ForEachMatch(
      *table, *plan, session.hideDeleted,
      [&](std::uint32_t recno, const std::uint8_t* record) -> Result<bool> {
        // Aggregates keep running totals and no rows; returning true goes on to the next record.
        if (shape->aggregate) {
          if (auto added = grouping.Add(record); !added) {
            return added.error();
          }
          return true;
        }
        if (keyed) {
          auto key = orderKeysOf(*ordering, *shape, codec, record);
          if (!key) return key.error();
          // Key and row are added in the same step, so keys[i] belongs to row i until pickRows
          // rearranges both.
          keys.push_back(std::move(*key));
        }
        if (byRecord) {
          result.rows.AddRecord(recno, record);
        } else {
          ResultRows::Row row;
          row.reserve(shape->fields.size());
          for (const Field* field : shape->fields) {
            auto value = codec.Decode(*field, record);
            if (!value) return value.error();
            row.push_back(std::move(*value));
          }
          result.rows.push_back(std::move(row));
        }
        // The walk must go one row too far to see that the ties have ended. With TOP 1 and keys 3,
        // 3, 4, the second row ties and stays; the third differs, is taken off again with its key,
        // and false ends the walk.
        if (stopsEarly && result.rows.size() > top && keys.back() != keys[top - 1]) {
          result.rows.pop_back();
          keys.pop_back();
          return false;
        }
        return true;
      },
      byRecord ? WholeTableRoom([&store](std::size_t bytes) { return store->WholeTable(bytes); })
               : WholeTableRoom());
  if (!visited) return visited.error();
  if (shape->aggregate) {
    // HAVING follows the grouping and precedes the ordering and TOP, so dropped groups do not
    // count towards n.
    std::vector<ResultRows::Row> grouped = grouping.Rows(!select.groupBy.empty());
    if (auto kept = keepHaving(select, shape->columns, parameters, codec.codePage(), grouped);
        !kept) {
      return kept.error();
    }
    // A grouped result is ordered by its own columns.
    for (const auto& row : grouped) {
      std::vector<Value> key;
      // Copies the values, which must happen before the grouped rows are moved into the result
      // below.
      for (const std::size_t position : ordering->positions) key.push_back(row[position]);
      keys.push_back(std::move(key));
    }
    result.rows = ResultRows(std::move(grouped));
  }
  // Records that came through a tag in ORDER BY's order are in it already.
  if (!ordering->empty() && !plan->inOrder) {
    sortRows(result.rows, keys, *ordering, codec.codePage());
  }
  // Has to come after the sort: both the first n rows and their ties depend on the final order.
  // After an early stop it finds the cut already made.
  trimRows(select, *ordering, result.rows, keys);
  Outcome outcome;
  warnOfRecovery(*table, outcome);
  // Taken after trimming, so it is the number of rows the caller can fetch.
  outcome.rowCount = static_cast<std::int64_t>(result.rows.size());
  outcome.resultSet = std::move(result);
  return outcome;
}

// One warning for the statement when text had characters the table cannot hold.
void warnOfReplacements(const Table& table, const Stored& stored, Outcome& outcome) {
  // stored adds up the whole statement, so an UPDATE over many records gives a single warning with
  // the total.
  if (stored.replacedCharacters == 0) return;
  outcome.warnings.push_back(
      {WarningKind::kCharactersReplaced, std::to_string(stored.replacedCharacters) +
                                             " character(s) outside code page " +
                                             std::to_string(table.codec().codePage().number()) +
                                             " of " + table.name() + " stored as '?'"});
}

// The columns an INSERT fills: those it names, or every field in the table's order.
std::vector<std::string> insertColumns(const Insert& insert, const TableHeader& header) {
  // DescribeParameters uses it too, so a parameter is described by the same column that runInsert
  // later fills. System fields are left out because an INSERT without a column list gives no
  // values for them.
  if (!insert.columns.empty()) return insert.columns;
  std::vector<std::string> columns;
  for (const auto& field : header.fields) {
    if (!field.system()) columns.push_back(field.name);
  }
  return columns;
}

// Pairs the values with fields and hands them to Append in one go. Count, names and parameters are
// checked first, so a mistake in the statement leaves the table without a new record.
Result<Outcome> runInsert(const Session& session, const Insert& insert,
                          const std::vector<Value>& parameters) {
  auto table = OpenTable(session, insert.table, Table::Access::kReadWrite);
  if (!table) return table.error();
  if (auto writable = table->CheckWritable(); !writable) return writable.error();
  std::vector<Table::Assignment> values;
  // Holds fields and not names, so one field named in two spellings is caught as well.
  std::set<const Field*> named;
  const std::vector<std::string> columns = insertColumns(insert, table->header());
  if (columns.size() != insert.values.size()) {
    return Error(ErrorKind::kSyntax, std::to_string(insert.values.size()) + " values for the " +
                                         std::to_string(columns.size()) + " fields of " +
                                         table->name());
  }
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Field* field = table->header().FindField(columns[i]);
    if (field == nullptr) {
      return Error(ErrorKind::kColumnNotFound, "SQL: Column '" + columns[i] + "' is not found");
    }
    if (!named.insert(field).second) {
      return Error(ErrorKind::kSyntax, "Column '" + columns[i] + "' is named twice");
    }
    Value value;
    if (const auto* parameter = std::get_if<ParameterRef>(&insert.values[i])) {
      // Indexes start at 0 and the message counts from 1: index 2 with two parameters reports
      // parameter 3.
      if (static_cast<std::size_t>(parameter->index) >= parameters.size()) {
        return Error(ErrorKind::kInvalidValue,
                     "Parameter " + std::to_string(parameter->index + 1) + " has no value");
      }
      value = parameters[static_cast<std::size_t>(parameter->index)];
    } else if (const auto* literal = std::get_if<Literal>(&insert.values[i])) {
      value = literal->value;
    }
    values.emplace_back(field, std::move(value));
  }
  // Fields the statement does not name are left to Append, which gets the session's nullDefaults
  // for that.
  auto appended = table->Append(values, session.nullDefaults);
  if (!appended) return appended.error();
  Outcome outcome;
  warnOfRecovery(*table, outcome);
  outcome.rowCount = 1;
  warnOfReplacements(*table, appended->stored, outcome);
  return outcome;
}

// Gives the records that match now; each is checked again under its lock before it is changed.
Result<std::vector<std::uint32_t>> matchingRecords(const Table& table, const Session& session,
                                                   const Plan& plan) {
  // Just the numbers are kept, and the walk is over before the first change, so changed records
  // cannot be met a second time.
  std::vector<std::uint32_t> records;
  auto visited = ForEachMatch(table, plan, session.hideDeleted,
                              [&](std::uint32_t recno, const std::uint8_t*) -> Result<bool> {
                                records.push_back(recno);
                                return true;
                              });
  if (!visited) return visited.error();
  return records;
}

// Serves UPDATE and DELETE; a null assignments pointer means DELETE. Columns and expressions are
// bound before the scan, so a wrong name fails with nothing changed.
Result<Outcome> runChanges(const Session& session, const std::string& tableName,
                           const Condition& where, const std::vector<Value>& parameters,
                           const std::vector<std::pair<std::string, Expression>>* assignments) {
  auto table = OpenTable(session, tableName, Table::Access::kReadWrite);
  if (!table) return table.error();
  if (auto writable = table->CheckWritable(); !writable) return writable.error();
  // Points at fields of the opened table's header, so the table must stay in place until
  // ChangeRecords is done.
  std::vector<std::pair<const Field*, BoundExpression>> sets;
  if (assignments != nullptr) {
    std::set<const Field*> named;
    for (const auto& [column, expression] : *assignments) {
      const Field* field = table->header().FindField(column);
      if (field == nullptr) {
        return Error(ErrorKind::kColumnNotFound, "SQL: Column '" + column + "' is not found");
      }
      // The table itself hands out the values of such fields, so an UPDATE of one is refused as a
      // whole.
      if (field->autoIncrement()) {
        return Error(ErrorKind::kReadOnly,
                     "Field " + field->name + " is read-only (autoincrement)");
      }
      if (!named.insert(field).second) {
        return Error(ErrorKind::kSyntax, "Column '" + column + "' is set twice");
      }
      auto bound = Bind(expression, table->header(), parameters);
      if (!bound) return bound.error();
      sets.emplace_back(field, std::move(*bound));
    }
  }
  auto plan = MakePlan(*table, table->header(), session.hideDeleted, where, parameters);
  if (!plan) return plan.error();
  auto records = matchingRecords(*table, session, *plan);
  if (!records) return records.error();

  const FieldCodec& codec = table->codec();
  // For a trial that checks every value before anything is written: memos stay where they are.
  const MemoWriter keepMemo = [](std::uint32_t, std::string_view,
                                 std::uint32_t previous) -> Result<std::uint32_t> {
    return previous;
  };
  Stored stored;
  // Every record of the statement in one commit: all of them written, or (after a failure or a
  // crash) none.
  auto written = table->ChangeRecords(
      std::move(*records),
      [&](std::vector<std::uint8_t>& record, const MemoWriter& writeMemo) -> Result<bool> {
        // Another user may have changed or deleted it since the scan: decide on what is there
        // now.
        auto still = Matches(*plan, *table, record.data(), session.hideDeleted);
        // An error is passed on and ends the statement; false leaves this record alone and goes on
        // with the others.
        if (!still || !*still) return still;
        if (assignments == nullptr) {
          // With hideDeleted off, records already marked can match too. They are left alone and
          // not counted as changed.
          if (record[0] == kDeleted) return false;
          // Deleting sets a mark in the record's first byte; the record and its contents stay in
          // the file.
          record[0] = static_cast<std::uint8_t>(kDeleted);
          return true;
        }
        // All new values are worked out from the record as it was before one is stored: SET a = b,
        // b = a on 1 and 2 gives 2 and 1. Storing as it went would give 2 and 2.
        std::vector<Value> values;
        for (const auto& [field, expression] : sets) {
          auto value = Evaluate(expression, codec, record.data());
          if (!value) return value.error();
          values.push_back(std::move(*value));
        }
        // A memo may be rewritten in place, so a value that does not fit must be found before
        // any memo is written: the record and its memos then stay as they were.
        std::vector<std::uint8_t> trial = record;
        for (std::size_t i = 0; i < sets.size(); ++i) {
          auto checked = codec.Encode(*sets[i].first, values[i], trial.data(), keepMemo);
          if (!checked) return checked.error();
        }
        // The same encoding again, now on the real record and with the real memo writer. Replaced
        // characters are added up in this pass alone, or the trial would count them twice.
        for (std::size_t i = 0; i < sets.size(); ++i) {
          auto encoded = codec.Encode(*sets[i].first, values[i], record.data(), writeMemo);
          if (!encoded) return encoded.error();
          stored += *encoded;
        }
        return true;
      });
  if (!written) return written.error();
  const std::int64_t changed = *written;
  // An UPDATE or DELETE that changed nothing leaves the table's date as it was.
  if (changed > 0) table->TouchDate();
  Outcome outcome;
  warnOfRecovery(*table, outcome);
  outcome.rowCount = changed;
  warnOfReplacements(*table, stored, outcome);
  return outcome;
}

// CREATE TABLE: a new free table (never one that exists), with a candidate tag per field
// declared PRIMARY KEY or UNIQUE.
Result<Outcome> runCreate(const Session& session, const CreateTableStatement& create) {
  // Takes the same name rules as OpenTable, so a table created here can be opened by the same
  // name.
  auto fileName = tableFileName(create.table);
  if (!fileName) return fileName.error();
  // Looked up without regard to case: an existing "Clients.dbf" blocks a new "clients", since
  // OpenTable could not tell the two apart.
  if (FindIgnoringCase(session.folder, *fileName)) {
    return Error(ErrorKind::kReadOnly, "File '" + *fileName + "' already exists");
  }
  TableSpec spec;
  std::vector<TagDefinition> tags;
  std::set<std::string> names;
  for (const auto& field : create.fields) {
    std::string upperName = field.name;
    for (auto& c : upperName) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Names are compared in capitals, the form in which they are stored, so "Id" and "ID" collide.
    if (!names.insert(upperName).second) {
      return Error(ErrorKind::kSyntax, "Field '" + field.name + "' is defined twice");
    }
    const bool numeric = field.type == 'N' || field.type == 'F';
    // Width 5 allows up to 3 decimals, as two places go to a digit and the point; 5 with 4 is
    // refused. A width of 1 allows 0, thanks to the max. This also has to precede the narrowing to
    // one byte below.
    if (numeric && (field.length > 20 || field.decimals > std::max(0, field.length - 2))) {
      return Error(ErrorKind::kOutOfRange, "Field " + field.name + ": width " +
                                               std::to_string(field.length) + " with " +
                                               std::to_string(field.decimals) + " decimals");
    }
    FieldSpec out;
    out.name = upperName;
    out.type = field.type;
    out.length = static_cast<std::uint8_t>(field.length);
    // Currency is given four decimals whatever the statement says, in line with what infoOf
    // reports.
    out.decimals = static_cast<std::uint8_t>(field.type == 'Y' ? 4 : field.decimals);
    out.flags = field.nullable ? kFieldNullable : 0;
    spec.fields.push_back(out);
    if (field.candidate) tags.push_back({upperName, lower(field.name), "", kTagCandidate});
  }
  // New files get a lower-case name, however the statement spells it.
  const auto path = session.folder / lower(*fileName);
  if (auto created = dbf::CreateTable(path, spec); !created) return created.error();
  if (!tags.empty()) {
    if (auto indexed = CreateStructuralIndex(path, tags); !indexed) {
      // A table without the index it was declared with is not left behind.
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
      // The memo file goes too, if there is one. Without it, value_or names the table file again,
      // which is already gone, and the error code swallows that.
      std::filesystem::remove(FindCompanion(path, ".fpt").value_or(path), ignored);
      return indexed.error();
    }
  }
  return Outcome{};
}

}  // namespace

// Runs one statement and gives its outcome. The SET statements touch no table: they change the
// session, and statements after them see the new settings.
Result<Outcome> Execute(Session& session, const Statement& statement,
                        const std::vector<Value>& parameters) {
  if (const auto* select = std::get_if<Select>(&statement)) {
    return runSelect(session, *select, parameters);
  }
  if (const auto* insert = std::get_if<Insert>(&statement)) {
    return runInsert(session, *insert, parameters);
  }
  if (const auto* update = std::get_if<Update>(&statement)) {
    return runChanges(session, update->table, update->where, parameters, &update->assignments);
  }
  if (const auto* remove = std::get_if<Delete>(&statement)) {
    return runChanges(session, remove->table, remove->where, parameters, nullptr);
  }
  if (const auto* reprocess = std::get_if<SetReprocess>(&statement)) {
    // The two ways of waiting for a lock exclude each other, so setting one resets the other: a
    // count given in seconds leaves retries at 0, and a count of tries leaves the duration at 0.
    if (reprocess->seconds) {
      session.locks.retries = 0;
      session.locks.duration = std::chrono::seconds(reprocess->count);
    } else {
      session.locks.retries = reprocess->count;
      session.locks.duration = std::chrono::milliseconds(0);
    }
    return Outcome{};
  }
  if (const auto* create = std::get_if<CreateTableStatement>(&statement))
    return runCreate(session, *create);
  // What remains must be SetDeleted: std::get throws for another alternative, so a new statement
  // type needs its own branch above. SELECT, UPDATE and DELETE read this flag when they run.
  session.hideDeleted = std::get<SetDeleted>(statement).hide;
  return Outcome{};
}

// Reads the header but no records. Statements other than SELECT have no result columns and give an
// empty list without opening a table.
Result<std::vector<ColumnInfo>> DescribeColumns(const Session& session,
                                                const Statement& statement) {
  const auto* select = std::get_if<Select>(&statement);
  if (select == nullptr) return std::vector<ColumnInfo>{};
  auto table = OpenTable(session, select->table, Table::Access::kRead);
  if (!table) return table.error();
  auto header = HeaderWithLongNames(*table);
  if (!header) return header.error();
  auto shape = shapeOf(*select, *header);
  if (!shape) return shape.error();
  return shape->columns;
}

// Gives one entry per parameter in order. Each starts as unknown and is replaced if the statement
// ties it to a column, so a parameter in an unusual place still gets an answer instead of an
// error.
Result<std::vector<ColumnInfo>> DescribeParameters(const Session& session,
                                                   const ParsedStatement& parsed) {
  std::vector<ColumnInfo> described(static_cast<std::size_t>(parsed.parameterCount),
                                    unknownParameter());
  const std::string* tableName = nullptr;
  std::visit(
      [&](const auto& statement) {
        // Picks up the name from whichever statement type has a member called table; the others
        // leave the pointer null, and their parameters stay unknown.
        if constexpr (requires { statement.table; }) tableName = &statement.table;
      },
      parsed.statement);
  // Returning early for a statement without parameters also spares opening its table.
  if (tableName == nullptr || described.empty()) return described;
  auto table = OpenTable(session, *tableName, Table::Access::kRead);
  if (!table) return table.error();
  const TableHeader& header = table->header();

  // The column a parameter stands beside: alone against one column, or against C columns joined.
  const auto describeAgainst = [&](const Expression& parameterSide, const Expression& other) {
    // Does nothing unless the first side is a lone parameter, so callers may try both directions
    // and at most the fitting one has an effect.
    if (parameterSide.terms.size() != 1) return;
    const auto* parameter = std::get_if<ParameterRef>(&parameterSide.terms.front());
    if (parameter == nullptr) return;
    ColumnInfo info;
    std::uint32_t width = 0;
    for (const auto& term : other.terms) {
      const auto* column = std::get_if<ColumnRef>(&term);
      const Field* field = column != nullptr ? header.FindField(column->name) : nullptr;
      // A literal, another parameter or an unknown name on the other side leaves the entry as it
      // was.
      if (field == nullptr) return;
      if (other.terms.size() == 1) {
        info = infoOf(*field, "");
      } else {
        if (field->type != 'C') return;
        // Joined character columns are described as one text of their total width: C(10) + C(5) =
        // ? gives a parameter of 15 characters.
        width += field->length;
        info = {"", ColumnKind::kChar, width, 0, false};
      }
    }
    described[static_cast<std::size_t>(parameter->index)] = info;
  };
  // Held in a std::function because it calls itself for nested predicates, which a lambda stored
  // in auto cannot do by name.
  const std::function<void(const Predicate&)> describePredicate = [&](const Predicate& predicate) {
    for (const auto& child : predicate.children) describePredicate(child);
    for (const auto& value : predicate.values) {
      // Tried both ways round, so the parameter may be the tested value or one of those it is
      // compared with.
      describeAgainst(value, predicate.left);
      describeAgainst(predicate.left, value);
    }
  };
  const auto describeCondition = [&](const Condition& condition) {
    for (const auto& comparison : condition.all) {
      describeAgainst(comparison.left, comparison.right);
      describeAgainst(comparison.right, comparison.left);
    }
    for (const auto& predicate : condition.others) describePredicate(predicate);
  };
  if (const auto* select = std::get_if<Select>(&parsed.statement)) {
    describeCondition(select->where);
  } else if (const auto* update = std::get_if<Update>(&parsed.statement)) {
    for (const auto& [column, expression] : update->assignments) {
      // Here a parameter may stand anywhere in the expression: in SET name = name + ? it is
      // described as the column name.
      for (const auto& term : expression.terms) {
        const auto* parameter = std::get_if<ParameterRef>(&term);
        const Field* field = header.FindField(column);
        if (parameter != nullptr && field != nullptr) {
          described[static_cast<std::size_t>(parameter->index)] = infoOf(*field, "");
        }
      }
    }
    describeCondition(update->where);
  } else if (const auto* remove = std::get_if<Delete>(&parsed.statement)) {
    describeCondition(remove->where);
  } else if (const auto* insert = std::get_if<Insert>(&parsed.statement)) {
    const std::vector<std::string> columns = insertColumns(*insert, header);
    // Bounded by both lists: a mismatch in their number is reported by runInsert, not here.
    for (std::size_t i = 0; i < insert->values.size() && i < columns.size(); ++i) {
      const auto* parameter = std::get_if<ParameterRef>(&insert->values[i]);
      const Field* field = header.FindField(columns[i]);
      if (parameter != nullptr && field != nullptr) {
        described[static_cast<std::size_t>(parameter->index)] = infoOf(*field, "");
      }
    }
  }
  return described;
}

}  // namespace qivo::dbf::sql

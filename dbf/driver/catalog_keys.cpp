// The catalog functions that describe a table's keys, from its structural index (.cdx): the
// tags (SQLStatistics), the primary key (SQLPrimaryKeys) and the columns that identify a record
// (SQLSpecialColumns).
#include <algorithm>
#include <cctype>

#include "dbf/driver/catalog.hpp"
#include "dbf/driver/conversion.hpp"
#include "dbf/driver/text.hpp"
#include "dbf/table/cdx_file.hpp"

namespace qivo::dbf::driver {
namespace {

using sql::ColumnInfo;

// One tag of the structural index: the fields its key is made of, when it is fields joined with
// "+" (else it is an expression such as UPPER(descrip)).
struct TagColumns {
  // A copy, because the CdxFile it was read from is gone once keysOf returns.
  CdxTag tag;
  // These point into TableKeys::header, which must outlive them. The list is empty when the key is
  // an expression.
  std::vector<const Field*> fields;
  // Set by keysOf when every part of the key is a field, so the key can be listed column by
  // column.
  bool plain = false;
  // Other option bits may be set too, so the flag is masked out rather than compared.
  [[nodiscard]] bool candidate() const { return (tag.options & kTagCandidate) != 0; }
};

// Gives the fields in key order, or none at all as soon as one part is not a field:
// custno+UPPER(name) yields an empty list, not custno alone.
std::vector<const Field*> plainFields(const std::string& expression, const TableHeader& header) {
  std::vector<const Field*> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = expression.find('+', start);
    // In "custno+orderno" the plus is at 6: the first round takes 6 characters from 0, the second
    // starts at 7 and, finding no further plus, takes the rest.
    std::string part = expression.substr(start, plus == std::string::npos ? plus : plus - start);
    // A blank part ends up empty: the first erase removes everything, and in the second npos + 1
    // wraps round to 0.
    part.erase(0, part.find_first_not_of(' '));
    part.erase(part.find_last_not_of(' ') + 1);
    // Keeps function calls, quoted text and other operators from being looked up as field names.
    const bool word = !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
    const Field* field = word ? header.FindField(part) : nullptr;
    if (field == nullptr) return {};
    fields.push_back(field);
    if (plus == std::string::npos) return fields;
    start = plus + 1;
  }
}

struct TableKeys {
  std::string name;  // as the catalog lists it
  std::uint32_t records = 0;
  TableHeader header;  // the fields the tags point at, with their long names
  std::vector<TagColumns> tags;
  // Null until keysOf fills it as its last step; SpecialColumnsResult needs its path.
  std::unique_ptr<Table> table;
};

// Collects what the three catalog answers share. A table without a structural index is no error:
// it gives a name and a record count but no tags. A failure to open the table, count its records
// or read its index is passed on to the caller.
Result<TableKeys> keysOf(const sql::Session& session, const std::string& name) {
  auto table = sql::OpenTable(session, name, Table::Access::kRead);
  if (!table) return table.error();
  TableKeys keys;
  // The stem of the opened path, the same form that TablesResult lists as TABLE_NAME.
  keys.name = table->path().stem().string();
  auto count = table->RecordCount();
  if (!count) return count.error();
  keys.records = *count;
  if (table->indexPath()) {
    auto cdx = CdxFile::Open(*table->indexPath(), session.locks);
    if (!cdx) return cdx.error();
    // A database container's tags are written with its long names.
    auto header = sql::HeaderWithLongNames(*table);
    if (!header) return header.error();
    // Has to be in place before the loop, because plainFields hands out pointers into this header.
    keys.header = std::move(*header);
    for (const auto& tag : cdx->tags()) {
      TagColumns columns{tag, plainFields(tag.keyExpression, keys.header), false};
      columns.plain = !columns.fields.empty();
      keys.tags.push_back(std::move(columns));
    }
  }
  // Moved only now, since the steps above still read the index path and the long names from it.
  keys.table = std::make_unique<Table>(std::move(*table));
  return keys;
}

// The candidate tag that is the primary key: the table's only one, or the one named PRIMARY or
// PK…; it must be made of fields.
const TagColumns* primaryOf(const TableKeys& keys) {
  // With candidates CUSTNO and PK_ID the choice is PK_ID; with CUSTNO alone it is CUSTNO; with
  // several and no such name there is no primary key.
  std::vector<const TagColumns*> candidates;
  for (const auto& tag : keys.tags) {
    if (tag.candidate()) candidates.push_back(&tag);
  }
  const TagColumns* primary = nullptr;
  if (candidates.size() == 1) {
    primary = candidates.front();
  } else {
    // There is no early exit: if several names fit, the last in tag order is taken.
    for (const TagColumns* tag : candidates) {
      const std::string name = UpperAscii(tag->tag.name);
      if (name == "PRIMARY" || name.rfind("PK", 0) == 0) primary = tag;
    }
  }
  // If the chosen tag is an expression, the answer is no primary key; the other candidates are not
  // tried.
  return primary != nullptr && primary->plain ? primary : nullptr;
}

Value text(const std::string& value) { return Value(value); }
Value number(std::int64_t value) { return Value(value); }

}  // namespace

Result<sql::ResultSet> StatisticsResult(const sql::Session& session, const std::string& tableName,
                                        bool uniqueOnly) {
  sql::ResultSet result;
  result.columns = {CatalogTextColumn("TABLE_CAT"),       CatalogTextColumn("TABLE_SCHEM"),
                    CatalogTextColumn("TABLE_NAME"),      CatalogNumberColumn("NON_UNIQUE"),
                    CatalogTextColumn("INDEX_QUALIFIER"), CatalogTextColumn("INDEX_NAME"),
                    CatalogNumberColumn("TYPE"),          CatalogNumberColumn("ORDINAL_POSITION"),
                    CatalogTextColumn("COLUMN_NAME"),     CatalogTextColumn("ASC_OR_DESC"),
                    CatalogNumberColumn("CARDINALITY"),   CatalogNumberColumn("PAGES"),
                    CatalogTextColumn("FILTER_CONDITION")};
  auto keys = keysOf(session, tableName);
  if (!keys) return keys.error();
  const Value none{Null{}};
  // The row for the table itself carries the record count as CARDINALITY. It precedes the index
  // rows and is given even when only unique indexes are asked for.
  result.rows.push_back({none, none, text(keys->name), none, none, none, number(SQL_TABLE_STAT),
                         none, none, none, number(keys->records), none, none});
  // Candidate tags first (NON_UNIQUE false), then by name, as ODBC orders them. A FoxPro UNIQUE
  // tag keeps one record per key but allows more: it is not unique in ODBC's sense.
  std::vector<const TagColumns*> tags;
  for (const auto& tag : keys->tags) {
    if (!uniqueOnly || tag.candidate()) tags.push_back(&tag);
  }
  std::stable_sort(tags.begin(), tags.end(), [](const TagColumns* a, const TagColumns* b) {
    // Reached when just one of the two is a candidate, and that one goes first.
    if (a->candidate() != b->candidate()) return a->candidate();
    return a->tag.name < b->tag.name;
  });
  for (const TagColumns* tag : tags) {
    const Value nonUnique = number(tag->candidate() ? SQL_FALSE : SQL_TRUE);
    const Value order = text(tag->tag.descending ? "D" : "A");
    const Value filter = tag->tag.forExpression.empty() ? none : text(tag->tag.forExpression);
    const Value index = text(LowerAscii(tag->tag.name));
    // An expression is not a column, so the tag gets a single row with the expression's text as
    // COLUMN_NAME.
    if (!tag->plain) {
      result.rows.push_back({none, none, text(keys->name), nonUnique, none, index,
                             number(SQL_INDEX_OTHER), number(1), text(tag->tag.keyExpression),
                             order, none, none, filter});
      continue;
    }
    // A key custno+orderno gives two rows with the same INDEX_NAME, numbered 1 and 2 in key order.
    std::int64_t position = 0;
    for (const Field* field : tag->fields) {
      result.rows.push_back({none, none, text(keys->name), nonUnique, none, index,
                             number(SQL_INDEX_OTHER), number(++position),
                             text(LowerAscii(field->name)), order, none, none, filter});
    }
  }
  return result;
}

Result<sql::ResultSet> PrimaryKeysResult(const sql::Session& session,
                                         const std::string& tableName) {
  sql::ResultSet result;
  result.columns = {CatalogTextColumn("TABLE_CAT"),  CatalogTextColumn("TABLE_SCHEM"),
                    CatalogTextColumn("TABLE_NAME"), CatalogTextColumn("COLUMN_NAME"),
                    CatalogNumberColumn("KEY_SEQ"),  CatalogTextColumn("PK_NAME")};
  auto keys = keysOf(session, tableName);
  if (!keys) return keys.error();
  // Points into `keys`, which must stay alive while the rows are built.
  const TagColumns* primary = primaryOf(*keys);
  // Having no primary key is an answer, not an error: the headings go back without rows.
  if (primary == nullptr) return result;
  std::int64_t sequence = 0;
  for (const Field* field : primary->fields) {
    result.rows.push_back({Value(Null{}), Value(Null{}), text(keys->name),
                           text(LowerAscii(field->name)), number(++sequence),
                           text(LowerAscii(primary->tag.name))});
  }
  return result;
}

Result<sql::ResultSet> SpecialColumnsResult(const sql::Session& session,
                                            const std::string& tableName, SQLUSMALLINT identifier) {
  sql::ResultSet result;
  result.columns = {CatalogNumberColumn("SCOPE"),          CatalogTextColumn("COLUMN_NAME"),
                    CatalogNumberColumn("DATA_TYPE"),      CatalogTextColumn("TYPE_NAME"),
                    CatalogNumberColumn("COLUMN_SIZE"),    CatalogNumberColumn("BUFFER_LENGTH"),
                    CatalogNumberColumn("DECIMAL_DIGITS"), CatalogNumberColumn("PSEUDO_COLUMN")};
  // Read before the identifier is looked at, so a table that cannot be opened is an error
  // whichever columns were asked for.
  auto keys = keysOf(session, tableName);
  if (!keys) return keys.error();
  // Nothing changes by itself when a record changes: no row-version columns.
  if (identifier != SQL_BEST_ROWID) return result;
  const TagColumns* primary = primaryOf(*keys);
  if (primary == nullptr) return result;
  for (const Field* field : primary->fields) {
    // Stands for selecting just this field from the file, so its kind and size come from the same
    // source as in ColumnsResult. One selected item means one described column, hence front().
    sql::Select one;
    one.items.push_back({sql::SelectItem::Kind::kColumn, field->name, ""});
    one.table = keys->table->path().filename().string();
    auto described = sql::DescribeColumns(session, one);
    if (!described) return described.error();
    const ColumnInfo& info = described->front();
    result.rows.push_back({number(SQL_SCOPE_SESSION), text(info.name), number(SqlTypeOf(info.kind)),
                           text(TypeNameOf(info.kind)), number(info.size), number(info.size),
                           number(info.decimals), number(SQL_PC_NOT_PSEUDO)});
  }
  return result;
}

}  // namespace qivo::dbf::driver

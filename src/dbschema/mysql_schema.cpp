/*
 * Brings a MySQL database in line with a schema document: creates the database and its missing
 * tables, adds missing columns and indexes, and widens char, varchar and decimal columns that are
 * too short. SetCredentials stores the credential and creates the database; Exec then opens a pool
 * on that database, which the table, column and index methods share through db_ until Exec closes
 * it. Columns and indexes that the document does not list are left alone. DatabaseExists and
 * DropDatabase stand apart and open a pool of their own.
 */
#include "dbschema/mysql_schema.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "sql/mysql/connection_text.hpp"
#include "sql/mysql/db_mysql.hpp"
#include "sql/mysql_quote.hpp"

namespace qivo::dbschema {
namespace {

using sql::QuoteMySqlIdentifier;
using utils::Error;
using utils::Result;
using utils::Status;

// The lambda takes unsigned char because std::toupper is undefined for the negative values that a
// plain char can hold beyond ASCII.
std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

// The whole text must be the number: for "12x" from_chars reads 12 but stops before the end, which
// is an error here. Empty text, a leading space and values beyond 32 bits fail as well.
Result<std::int32_t> parseInt(std::string_view text) {
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return Error("strconv.Atoi: parsing \"" + std::string(text) + "\": invalid syntax");
  }
  return value;
}

// Text of a listed column; NULL reads as empty text.
Result<std::string> text(const sql::Value& value) {
  if (sql::IsNull(value)) return std::string();
  return sql::AsString(value);
}

// The position of a named column of a listing.
Result<std::size_t> columnIndex(const std::vector<std::string>& columns, std::string_view name) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (upper(columns[i]) == upper(name)) return i;
  }
  return Error("el listado no tiene la columna " + std::string(name));
}

}  // namespace

// Len and Dec count for these three types alone: an "int" with Len 10 stays "int", while a
// "decimal" with Len 12 and Dec 2 gives "decimal(12,2)". The keyword is compared exactly, in lower
// case.
std::string TypeClause(const Column& column) {
  if (column.Type == "char" || column.Type == "varchar") {
    return column.Type + "(" + std::to_string(column.Len) + ")";
  }
  if (column.Type == "decimal") {
    return column.Type + "(" + std::to_string(column.Len) + "," + std::to_string(column.Dec) + ")";
  }
  return column.Type;
}

// Flds and Extra go into the statement as written, so a name in them that needs quotes must bring
// its own.
Result<std::string> CreateTableStatement(const Table& table) {
  std::string body;
  for (const Column& column : table.Columns) {
    body +=
        QuoteMySqlIdentifier(column.Field) + " " + TypeClause(column) + " " + column.Extra + ",\n";
  }
  for (const Index& index : table.Indexes) {
    if (index.Name == "primary") {
      body += "PRIMARY KEY (" + index.Flds + "),\n";
    } else {
      body += "INDEX " + QuoteMySqlIdentifier(index.Name) + " (" + index.Flds + "),\n";
    }
  }
  if (body.empty()) {
    return Error("La tabla '" + table.Name + "' del esquema no tiene columnas ni indices");
  }
  // Drops the ",\n" after the last entry, since MySQL accepts no comma before the closing
  // parenthesis. The check for an empty body above ensures that there are two characters to drop.
  body.resize(body.size() - 2);
  return "CREATE TABLE " + QuoteMySqlIdentifier(table.Name) + " (\n" + body +
         "\n) ENGINE=InnoDB DEFAULT CHARSET=utf8;";
}

// Splits Type in place: "decimal(12,2) unsigned" becomes "decimal" with Length 12 and Decimal 2,
// and the attributes are dropped. For other types, such as "int(11)", the size is dropped too and
// Length is not touched. On an error Type keeps its full text.
Status proccessColumnTypes(LocalColumn& column) {
  // "decimal(12,2) unsigned": the keyword, then the size in parentheses, then attributes.
  const std::string_view type = column.Type;
  const auto open = type.find('(');
  // find gives npos, the largest value, for a missing character, so min picks whichever comes
  // first, and a bare "text" is taken whole.
  const std::string_view keyword = type.substr(0, std::min(open, type.find(' ')));
  std::string_view size;
  if (open != std::string_view::npos) {
    const auto close = type.find(')', open);
    if (close == std::string_view::npos)
      return Error("tipo de columna mal formado: " + column.Type);
    size = type.substr(open + 1, close - open - 1);
  }
  if (!size.empty() && (keyword == "char" || keyword == "varchar")) {
    auto length = parseInt(size);
    if (!length) return length.error();
    column.Length = *length;
  } else if (!size.empty() && keyword == "decimal") {
    const auto comma = size.find(',');
    // Without a comma the whole size is the length: "decimal(10)" sets Length to 10 and leaves
    // Decimal as it was.
    auto length = parseInt(size.substr(0, comma));
    if (!length) return length.error();
    column.Length = *length;
    if (comma != std::string_view::npos) {
      auto decimals = parseInt(size.substr(comma + 1));
      if (!decimals) return decimals.error();
      column.Decimal = *decimals;
    }
  }
  // keyword is a view into column.Type, so it is copied to a string of its own before the
  // assignment overwrites that text.
  column.Type = std::string(keyword);
  return {};
}

// With useDB false the connection names no database, which SetCredentials needs because the
// database may not exist yet. The earlier pool is closed first, so after a failure db_ is null.
Status Schema::openConnection(bool useDB) {
  closeConnection();
  auto pool = mysql::OpenCheckedPool(mysql::ConnectionText(cred_.User, cred_.Pswd, cred_.Host,
                                                           cred_.Port, useDB ? cred_.DBName : ""));
  if (!pool) return pool.error();
  db_ = std::move(*pool);
  return {};
}

void Schema::closeConnection() {
  if (db_ == nullptr) return;
  (void)db_->Close();  // every statement has ended; a failure to hang up changes nothing
  db_.reset();
}

namespace {

// Names no database, so that the callers can connect whether or not DBName exists. They must close
// the pool themselves.
utils::Result<std::shared_ptr<sql::Pool>> serverPool(const Credential& credential) {
  return mysql::OpenCheckedPool(mysql::ConnectionText(credential.User, credential.Pswd,
                                                      credential.Host, credential.Port, ""));
}

}  // namespace

utils::Result<bool> DatabaseExists(const Credential& credential) {
  auto pool = serverPool(credential);
  if (!pool) return pool.error();
  // The pool is closed before the result is examined, so a failed query closes it too. COUNT(*)
  // gives a row even when nothing matches, with 0 in it.
  auto row =
      (*pool)->QueryRow("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = ?",
                        {sql::Value(credential.DBName)});
  (void)(*pool)->Close();
  if (!row) return row.error();
  auto count = sql::AsInt64(row->front());
  if (!count) return count.error();
  return *count > 0;
}

// A database that does not exist counts as dropped, because of IF EXISTS.
Status DropDatabase(const Credential& credential) {
  auto pool = serverPool(credential);
  if (!pool) return pool.error();
  auto dropped =
      (*pool)->Exec("DROP DATABASE IF EXISTS " + QuoteMySqlIdentifier(credential.DBName));
  (void)(*pool)->Close();
  if (!dropped) return dropped.error();
  return {};
}

// The credential is stored before the connection is tried, so it stays in place even when this
// fails.
Status Schema::SetCredentials(const Credential& credential) {
  cred_ = credential;
  if (auto opened = openConnection(false); !opened) return opened;
  Status created =
      execute("CREATE DATABASE IF NOT EXISTS " + QuoteMySqlIdentifier(cred_.DBName) + ";");
  // This pool has no default database and cannot serve the table statements; Exec opens another
  // that names it.
  closeConnection();
  return created;
}

// Tables are handled in document order. A table that cannot be looked up or created ends the run,
// and the changes made to earlier tables stay. The connection comes before the parsing, so when
// both would fail the connection error is the one returned.
Status Schema::Exec(std::string_view schemaJSON) {
  if (auto opened = openConnection(true); !opened) return opened;
  // Closes the pool on every return below, including the early ones for errors.
  struct Closer {
    Schema* schema;
    ~Closer() { schema->closeConnection(); }
  } closer{this};

  auto schema = ParseSchema(schemaJSON);
  if (!schema) return schema.error();
  for (const Table& table : schema->Tables) {
    auto exists = tableExists(table.Name);
    if (!exists) return exists.error();
    if (*exists) {
      // An existing table is brought up as far as it goes; what fails is left for the next
      // start, and the next table follows.
      (void)validateColumns(table);
      (void)validateIndexes(table);
    } else if (auto created = createTable(table); !created) {
      return created;
    }
  }
  return {};
}

Result<bool> Schema::tableExists(const std::string& table) {
  // The name is matched exactly: as a plain LIKE pattern, "multi_alm" would also find
  // "multiXalm" and never be created.
  auto rows = db_->Query("SHOW TABLES FROM " + QuoteMySqlIdentifier(cred_.DBName) + " LIKE " +
                         sql::QuoteMySqlLikeExact(table) + ";");
  if (!rows) return rows.error();
  // The exact pattern matches one table at most, so the presence of a first row is the answer.
  auto found = rows->Next();
  if (!found) return found.error();
  return *found;
}

// Needs an open pool: db_ is used without a check, so openConnection must have succeeded before.
Status Schema::execute(const std::string& statement) {
  auto done = db_->Exec(statement);
  if (!done) return done.error();
  return {};
}

Status Schema::createTable(const Table& table) {
  auto statement = CreateTableStatement(table);
  if (!statement) return statement.error();
  return execute(*statement);
}

// The first column that fails ends the loop and leaves the later ones as they are; Exec ignores
// that status and still goes on to the indexes.
Status Schema::validateColumns(const Table& table) {
  auto columns = getColumns(table.Name);
  if (!columns) return columns.error();
  for (const Column& column : table.Columns) {
    const auto listed = std::find_if(columns->begin(), columns->end(),
                                     [&](const LocalColumn& c) { return c.Field == column.Field; });
    Status handled = listed != columns->end() ? updateColumnIfRequired(table.Name, *listed, column)
                                              : createColumn(table.Name, column);
    if (!handled) return handled;
  }
  return {};
}

Result<std::vector<LocalColumn>> Schema::getColumns(const std::string& table) {
  auto rows = db_->Query("SHOW COLUMNS FROM " + QuoteMySqlIdentifier(table) + ";");
  if (!rows) return rows.error();
  std::vector<LocalColumn> columns;
  for (;;) {
    auto more = rows->Next();
    if (!more) return more.error();
    if (!*more) break;
    const sql::Row& row = rows->Values();
    // SHOW COLUMNS lists Field, Type, Null, Key, Default and Extra in this order; the check covers
    // the fixed positions 0 to 5 read below.
    if (row.size() < 6) return Error("el listado de columnas no tiene seis columnas");
    LocalColumn column;
    std::string* texts[] = {&column.Field, &column.Type, &column.Null, &column.Key};
    for (std::size_t i = 0; i < 4; ++i) {
      auto value = text(row[i]);
      if (!value) return value.error();
      *texts[i] = std::move(*value);
    }
    // A NULL default leaves Default as it was created, whereas NULL in the other columns reads as
    // empty text.
    if (!sql::IsNull(row[4])) {
      auto value = sql::AsString(row[4]);
      if (!value) return value.error();
      column.Default = std::move(*value);
    }
    auto extra = text(row[5]);
    if (!extra) return extra.error();
    column.Extra = std::move(*extra);
    // One type that cannot be split fails the whole listing, so validateColumns then changes
    // nothing in the table.
    if (auto parsed = proccessColumnTypes(column); !parsed) return parsed.error();
    columns.push_back(std::move(column));
  }
  return columns;
}

// For char and varchar the length decides: a listed length of 20 is widened for a Len of 30 and
// kept for a Len of 10. Types other than char, varchar and decimal in the schema cause no change,
// even when the listed type differs.
Status Schema::updateColumnIfRequired(const std::string& table, const LocalColumn& localColumn,
                                      const Column& column) {
  if (column.Type == "char" || column.Type == "varchar") {
    if (localColumn.Length < column.Len) return updateColumn(table, column);
    return {};
  }
  if (column.Type == "decimal") {
    // Precision counts the integer digits and the scale together: the widened column keeps the
    // larger of each, so (10,2) meeting (10,4) becomes (12,4) and no stored value loses digits.
    Column widened = column;
    widened.Dec = std::max(localColumn.Decimal, column.Dec);
    // A listed (12,2) that meets (8,4) has 10 integer digits against 4, so it becomes (14,4);
    // taking (8,4) as given would leave room for just 4.
    widened.Len =
        std::max(localColumn.Length - localColumn.Decimal, column.Len - column.Dec) + widened.Dec;
    // A listed (12,2) that meets (10,2) works out to (12,2) again, so no ALTER TABLE is sent.
    if (widened.Len > localColumn.Length || widened.Dec > localColumn.Decimal) {
      return updateColumn(table, widened);
    }
  }
  return {};
}

// ADD without a position puts the column last, so the order in an existing table can differ from
// that of the document.
Status Schema::createColumn(const std::string& table, const Column& column) {
  return execute("ALTER TABLE " + QuoteMySqlIdentifier(table) + " ADD " +
                 QuoteMySqlIdentifier(column.Field) + " " + TypeClause(column) + " " +
                 column.Extra + ";");
}

// CHANGE COLUMN takes the old and the new name, hence the same field twice. It defines the column
// anew, so attributes that Extra does not repeat, such as NOT NULL or a default, are lost.
Status Schema::updateColumn(const std::string& table, const Column& column) {
  return execute("ALTER TABLE " + QuoteMySqlIdentifier(table) + " CHANGE COLUMN " +
                 QuoteMySqlIdentifier(column.Field) + " " + QuoteMySqlIdentifier(column.Field) +
                 " " + TypeClause(column) + " " + column.Extra + ";");
}

// Indexes are compared by name alone, so one that exists with other columns is not rebuilt. The
// comparison ignores case because MySQL lists the primary key as "PRIMARY" while the schema calls
// it "primary".
Status Schema::validateIndexes(const Table& table) {
  auto indexes = getIndexes(table.Name);
  if (!indexes) return indexes.error();
  for (const Index& index : table.Indexes) {
    const std::string name = upper(index.Name);
    const bool found = std::any_of(indexes->begin(), indexes->end(),
                                   [&](const LocalIndex& i) { return upper(i.KeyName) == name; });
    if (found) continue;
    if (auto created = createIndex(table.Name, index); !created) return created;
  }
  return {};
}

// Gives one entry for each column of an index, not one for each index: a key over two columns
// appears twice under the same KeyName, with SeqIndex 1 and 2.
Result<std::vector<LocalIndex>> Schema::getIndexes(const std::string& table) {
  auto rows = db_->Query("SHOW INDEX FROM " + QuoteMySqlIdentifier(cred_.DBName) + "." +
                         QuoteMySqlIdentifier(table) + ";");
  if (!rows) return rows.error();
  // Columns are found by name: servers add columns to this listing (MariaDB 10.6 added
  // "Ignored"), and a fixed count would make every check of an existing table fail.
  const auto& names = rows->Columns();
  auto tableAt = columnIndex(names, "Table");
  auto keyAt = columnIndex(names, "Key_name");
  auto seqAt = columnIndex(names, "Seq_in_index");
  auto columnAt = columnIndex(names, "Column_name");
  // The positions are checked before the first row is read, since the loop dereferences them
  // without looking again.
  for (const auto* at : {&tableAt, &keyAt, &seqAt, &columnAt}) {
    if (!*at) return at->error();
  }
  std::vector<LocalIndex> indexes;
  for (;;) {
    auto more = rows->Next();
    if (!more) return more.error();
    if (!*more) break;
    const sql::Row& row = rows->Values();
    LocalIndex index;
    auto tableName = text(row[*tableAt]);
    auto keyName = text(row[*keyAt]);
    auto seq = sql::AsInt64(row[*seqAt]);
    auto columnName = text(row[*columnAt]);
    if (!tableName) return tableName.error();
    if (!keyName) return keyName.error();
    if (!seq) return seq.error();
    if (!columnName) return columnName.error();
    index.Table = std::move(*tableName);
    index.KeyName = std::move(*keyName);
    index.SeqIndex = *seq;
    index.ColumnName = std::move(*columnName);
    indexes.push_back(std::move(index));
  }
  return indexes;
}

// MySQL gives the primary key a fixed name, so that clause carries none; other keys get theirs
// quoted.
Status Schema::createIndex(const std::string& table, const Index& index) {
  const std::string key =
      index.Name == "primary" ? "PRIMARY KEY" : "KEY " + QuoteMySqlIdentifier(index.Name);
  return execute("ALTER TABLE " + QuoteMySqlIdentifier(table) + " ADD " + key + "(" + index.Flds +
                 ");");
}

}  // namespace qivo::dbschema

// Index maintenance under arbitrary sequences of INSERT, UPDATE, DELETE (also with conditions in
// the grammar a person types), SET DELETED and statements typed at random (the seeds hold
// CREATE TABLE, ORDER BY, GROUP BY, TOP and names outside the folder) on a copy of a small
// indexed table, run through one connection as the agent runs them: after every statement each
// tag holds exactly the entries computed from the records (what REINDEX builds), every
// structural rule of the index holds, a search through the index (an equality, a range, a
// prefix, an order) gives what a full scan gives, and no file appears outside the connection's
// folder. Statements may fail (a candidate key taken twice); the rules hold all the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dbf/sql/executor.hpp"
#include "dbf/sql/parser.hpp"
#include "dbf/table/index_build.hpp"
#include "dbf/table/table_create.hpp"
#include "dbf/table/tag_entries.hpp"
#include "support/temp_folder.hpp"
#include "unit/dbf/cdx_invariants.hpp"

namespace {

using namespace qivo::dbf;

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "index broken: %s\n", what.c_str());
  std::abort();
}

// The table every input starts from: empty, with tags on text, a long key that splits pages
// after a few records, a number, a candidate key and a FOR !DELETED() filter.
class Template {
 public:
  Template() {
    TableSpec spec;
    spec.fields = {{"NUMART", 'C', 6, 0, 0, 1, 1},
                   {"ALMACEN", 'C', 2, 0, 0, 1, 1},
                   {"DESCRIP", 'C', 60, 0, 0, 1, 1},
                   {"PIEZAS", 'I', 4, 0, 0, 1, 1}};
    const auto table = folder_.path() / "arts.dbf";
    if (!CreateTable(table, spec)) broken("template table");
    if (!CreateStructuralIndex(table, {{"NUMART", "numart"},
                                       {"CLAVE", "numart+almacen", "", kTagCandidate},
                                       {"DESCRIP", "UPPER(descrip)"},
                                       {"PIEZAS", "piezas"},
                                       {"VIVOS", "almacen", "!DELETED()"}})) {
      broken("template index");
    }
  }

  void CopyTo(const std::filesystem::path& folder) const {
    for (const char* name : {"arts.dbf", "arts.cdx"}) {
      std::filesystem::copy_file(folder_.path() / name, folder / name,
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }

 private:
  qivo::testing::TempFolder folder_;
};

// Reads the next byte of the input, 0 once it is used up.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Few distinct values, so that keys collide, candidates clash and leaves fill.
Value numart(Bytes& bytes) { return std::string(1, static_cast<char>('A' + bytes.next() % 6)); }
Value almacen(Bytes& bytes) { return std::string(bytes.next() % 2 == 0 ? "01" : "02"); }
Value descrip(Bytes& bytes) {
  const std::uint8_t b = bytes.next();
  return std::string(20 + b % 40, static_cast<char>("aAbBc "[b % 6]));
}
Value piezas(Bytes& bytes) { return static_cast<std::int64_t>(bytes.next() % 5) - 2; }

void run(sql::Session& session, const std::string& text, const std::vector<Value>& parameters) {
  auto parsed = sql::Parse(text);
  if (!parsed) broken("statement not understood: " + text);
  (void)sql::Execute(session, parsed->statement, parameters);  // refusals are fine
}

std::int64_t count(sql::Session& session, const std::string& where, const Value& value) {
  auto parsed = sql::Parse("SELECT COUNT(1) FROM arts WHERE " + where);
  auto outcome = sql::Execute(session, parsed->statement, {value});
  if (!outcome) broken("count failed: " + outcome.error().message());
  return std::get<std::int64_t>(outcome->resultSet->rows[0][0]);
}

// A condition in the grammar a person types, built from the input: comparisons of every kind,
// IN, BETWEEN, LIKE, joined with AND, OR and NOT in parentheses.
std::string condition(Bytes& bytes, int depth = 0) {
  static const char* const kTests[] = {"numart < 'C'",
                                       "numart >= 'B'",
                                       "almacen <> '01'",
                                       "almacen # '02'",
                                       "piezas != 0",
                                       "piezas > -1",
                                       "piezas <= 1",
                                       "piezas BETWEEN -1 AND 1",
                                       "numart IN ('A', 'D', 'F')",
                                       "descrip LIKE 'a%'",
                                       "descrip LIKE '_A%'",
                                       "numart NOT IN ('B')",
                                       "piezas IS NULL",
                                       "numart == 'E'",
                                       "descrip >= 'b'",
                                       "numart = 'A'",
                                       "numart LIKE 'B%'",
                                       "numart BETWEEN 'B' AND 'D'",
                                       "almacen > '01'",
                                       "numart > 'B' AND almacen <= '01'"};
  const std::uint8_t b = bytes.next();
  if (depth >= 3 || b % 4 == 0) return kTests[bytes.next() % std::size(kTests)];
  switch (b % 4) {
    case 1:
      return "NOT (" + condition(bytes, depth + 1) + ")";
    case 2:
      return "(" + condition(bytes, depth + 1) + " OR " + condition(bytes, depth + 1) + ")";
    default:
      return condition(bytes, depth + 1) + " AND " + condition(bytes, depth + 1);
  }
}

// The same condition with every test of NUMART made on the expression numart + '' instead, which
// no tag serves: the count and the rows a scan gives, against those a walk of a tag gives.
std::string scanned(std::string where) {
  for (std::size_t at = where.find("numart "); at != std::string::npos;
       at = where.find("numart ", at + 12)) {
    where.replace(at, 7, "numart + '' ");
  }
  return where;
}

// Runs text as it came (a person's typing): refusals are fine, a crash or hang is not.
void runText(sql::Session& session, const std::string& text) {
  auto parsed = sql::Parse(text);
  if (!parsed) return;
  std::vector<Value> parameters(static_cast<std::size_t>(parsed->parameterCount),
                                Value(std::string("A")));
  (void)sql::Execute(session, parsed->statement, parameters);
}

std::vector<std::vector<Value>> rows(sql::Session& session, const std::string& text) {
  auto parsed = sql::Parse(text);
  if (!parsed) broken("statement not understood: " + text);
  auto outcome = sql::Execute(session, parsed->statement, {});
  if (!outcome) broken("failed: " + text + ": " + outcome.error().message());
  return outcome->resultSet->rows.values();
}

std::int64_t countWhere(sql::Session& session, const std::string& where) {
  auto parsed = sql::Parse("SELECT COUNT(*) FROM arts WHERE " + where);
  if (!parsed) broken("condition not understood: " + where);
  auto outcome = sql::Execute(session, parsed->statement, {});
  if (!outcome) return -1;
  return std::get<std::int64_t>(outcome->resultSet->rows[0][0]);
}

void verify(const std::filesystem::path& folder) {
  auto table = Table::Open(folder / "arts.dbf", Table::Access::kRead, {});
  if (!table) broken(table.error().message());
  auto cdx = CdxFile::Open(folder / "arts.cdx", {});
  if (!cdx) broken(cdx.error().message());
  std::vector<char> pads;
  for (const auto& tag : cdx->tags()) {
    auto key = TagKey::Compile(tag, table->header(), table->codec().codePage(), {});
    if (!key) broken(key.error().message());
    pads.push_back(key->pad());
    auto expected = TagEntries(*table, *key);
    auto stored = cdx->Entries(tag, key->pad());
    if (!expected || !stored) broken("entries of " + tag.name);
    if (expected->size() != stored->size()) broken(tag.name + " holds another number of keys");
    for (std::size_t i = 0; i < stored->size(); ++i) {
      if ((*stored)[i].key != (*expected)[i].key || (*stored)[i].recno != (*expected)[i].recno) {
        broken(tag.name + " differs from a rebuild at entry " + std::to_string(i));
      }
    }
  }
  qivo::dbf::testing::CdxInvariants invariants(folder / "arts.cdx", pads,
                                               table->RecordCount().value());
  if (const std::string rule = invariants.Check(cdx->tags()); !rule.empty()) broken(rule);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Template model;
  // The connection's folder inside one of the fuzzer's own: a statement that wrote a file
  // outside the connection's folder would show there.
  static const qivo::testing::TempFolder outer;
  static const std::filesystem::path work = [] {
    std::filesystem::create_directory(outer.path() / "data");
    return outer.path() / "data";
  }();
  for (const auto& entry : std::filesystem::directory_iterator(work)) {
    std::filesystem::remove_all(entry.path());
  }
  model.CopyTo(work);
  sql::Session session;
  session.folder = work;
  session.locks.retries = 0;
  Bytes bytes(data, size);
  for (int statements = 0; bytes.more() && statements < 32; ++statements) {
    switch (bytes.next() % 9) {
      case 0:
      case 1:
        run(session, "INSERT INTO arts (numart, almacen, descrip, piezas) VALUES (?,?,?,?)",
            {numart(bytes), almacen(bytes), descrip(bytes), piezas(bytes)});
        break;
      case 2:
        run(session, "UPDATE arts SET almacen = ?, descrip = ?, piezas = ? WHERE numart == ?",
            {almacen(bytes), descrip(bytes), piezas(bytes), numart(bytes)});
        break;
      case 3:
        run(session, "DELETE FROM arts WHERE numart == ? AND almacen == ?",
            {numart(bytes), almacen(bytes)});
        break;
      case 4: {
        // No field is NULL here: a condition and its negation split the records between them.
        const std::string where = condition(bytes);
        const std::int64_t holds = countWhere(session, where);
        const std::int64_t fails = countWhere(session, "NOT (" + where + ")");
        const std::int64_t all = countWhere(session, "piezas = piezas");
        if (holds >= 0 && fails >= 0 && holds + fails != all) {
          broken("a condition and its negation miss records: " + where);
        }
        if (bytes.next() % 2 == 0) run(session, "DELETE FROM arts WHERE " + where, {});
        break;
      }
      case 5: {
        std::string text;
        for (std::uint8_t length = bytes.next() % 96; length > 0 && bytes.more(); --length) {
          text += static_cast<char>(bytes.next());
        }
        runText(session, bytes.next() % 2 == 0 ? "SELECT * FROM arts WHERE " + text : text);
        break;
      }
      case 6: {
        // Ranges, prefixes and ORDER BY through the tags, against the same rows by a scan and a
        // sort (ORDER BY result column numbers read no tag).
        const std::string where = condition(bytes);
        const bool descending = bytes.next() % 2 == 0;
        const std::string direction = descending ? " DESC" : "";
        const std::string top = bytes.next() % 3 == 0 ? "TOP 2 " : "";
        const std::string walked = "SELECT " + top + "numart, almacen, piezas FROM arts WHERE " +
                                   where + " ORDER BY numart" + direction + ", almacen" + direction;
        const std::string sorted = "SELECT " + top + "numart, almacen, piezas FROM arts WHERE " +
                                   scanned(where) + " ORDER BY 1" + direction + ", 2" + direction;
        if (rows(session, walked) != rows(session, sorted)) {
          broken("a walk of a tag and a scan give other rows: " + walked);
        }
        break;
      }
      default:
        run(session, bytes.next() % 2 == 0 ? "SET DELETED ON" : "SET DELETED OFF", {});
        break;
    }
    verify(work);
    for (const auto& entry : std::filesystem::directory_iterator(outer.path())) {
      if (entry.path() != work) broken("a file outside the folder: " + entry.path().string());
    }
    // The same count through the index (numart alone) and by a scan ("+ ''" fixes no field).
    const Value key = numart(bytes);
    if (count(session, "numart == ?", key) != count(session, "numart + '' == ?", key)) {
      broken("a seek and a scan count differently");
    }
  }
  return 0;
}

// Cross-checks with tools no one here wrote (Debian packages): python3-dbfread and python3-dbf
// read the tables this data source writes, it reads the tables python3-dbf writes, index_dump
// (libdbd-xbase-perl) lists the same index keys, dbf_dump the same records, and pyodbc and isql
// work through unixODBC.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "dbf/table/cdx_builder.hpp"
#include "dbf/table/cdx_file.hpp"
#include "dbf/table/date_time.hpp"
#include "dbf/table/index_build.hpp"
#include "dbf/table/number_text.hpp"
#include "dbf/table/table.hpp"
#include "dbf/table/tag_entries.hpp"
#include "integration/dbf/process.hpp"
#include "unit/dbf/dbf_testing.hpp"

namespace qivo::dbf {
namespace {

using nlohmann::json;
using testing::Exec;

// An absolute path, so the interpreter that runs the scripts does not depend on PATH.
const std::string kPython = "/usr/bin/python3";
const std::filesystem::path kScripts =
    std::filesystem::path(QIVO_SOURCE_DIR) / "tests" / "integration" / "dbf" / "scripts";

// Drops the padding that fixed-width character fields carry, so "A001   " compares as "A001". Only
// spaces go; tabs and zero bytes at the end stay and would show up as a difference.
std::string rtrim(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Turns a value into the JSON form the Python readings are compared in. Integers, decimals and
// currency all become doubles, so a column compares by its number whatever its field type: a
// currency of 12345 ten-thousandths gives 1.2345. Text loses its trailing spaces and NULL becomes
// JSON null.
json plain(const Value& value) {
  struct Visitor {
    json operator()(Null) const { return nullptr; }
    json operator()(bool b) const { return b; }
    json operator()(std::int64_t i) const { return static_cast<double>(i); }
    json operator()(double d) const { return d; }
    json operator()(Currency c) const { return static_cast<double>(c.tenThousandths) / 10000.0; }
    json operator()(const std::string& s) const { return rtrim(s); }
    json operator()(const Binary& b) const { return b.bytes; }
    json operator()(const Date& d) const { return FormatDate(d); }
    json operator()(const Timestamp& t) const {
      // Works on a copy with the milliseconds cleared, so timestamps compare at whole seconds.
      Timestamp whole = t;
      whole.millisecond = 0;
      return FormatTimestamp(whole);
    }
  };
  return std::visit(Visitor{}, value);
}

// The live records as this data source reads them, in read_table.py's form.
json ourReading(const std::filesystem::path& folder, const std::string& table) {
  sql::Session session;
  session.folder = folder;
  json rows = json::array();
  // There is no ORDER BY: the rows are expected in record order, because the comparisons with the
  // other readers go position by position.
  const sql::Outcome outcome = Exec(session, "SELECT * FROM " + table);
  if (!outcome.resultSet) return rows;
  for (const auto& row : outcome.resultSet->rows) {
    json out = json::array();
    for (const auto& value : row) out.push_back(plain(value));
    rows.push_back(out);
  }
  return rows;
}

// Runs read_table.py on one table and parses what it prints: an object with an array of rows under
// "dbfread" and, where the callers use it, another under "dbf". A failed run is recorded with
// EXPECT, because ASSERT cannot be used in a function that returns a value, and yields a null
// JSON.
json pythonReading(const std::filesystem::path& table, bool dbfreadOnly = false) {
  std::vector<std::string> command = {kPython, (kScripts / "read_table.py").string(),
                                      table.string()};
  if (dbfreadOnly) command.emplace_back("--dbfread-only");
  auto run = testing::RunProcess(command);
  EXPECT_EQ(run.status, 0) << run.output;
  return run.status == 0 ? json::parse(run.output) : json();
}

TEST(CrossCheck, TablesWrittenHereReadTheSameWithPythonTools) {
  qivo::testing::TempFolder folder;
  ASSERT_TRUE(CreateTable(folder.path() / "arts.dbf", testing::ArtsSpec()).has_value());
  sql::Session session;
  session.folder = folder.path();
  const std::string insert =
      "INSERT INTO `arts` (`numart`,`almacen`,`descrip`,`existencia`,`piezas`,`precio`,`alta`,"
      "`cambio`,`activo`,`notas`) VALUES (?,?,?,?,?,?,?,?,?,?)";
  // The three rows divide the cases: the first has text outside ASCII and a 500-character memo,
  // the second has negative numbers, zero, a leap day and empty strings, and the third exists only
  // to be deleted.
  Exec(session, insert,
       {std::string("A001"), std::string("01"), std::string("Ñandú €½"), 12.5, std::int64_t{3},
        19.99, Date{2019, 8, 31}, Timestamp{{2019, 8, 31}, 10, 11, 12, 0}, true,
        std::string(500, 'n')});
  Exec(session, insert,
       {std::string("B002"), std::string("02"), std::string(""), -0.75, std::int64_t{-7}, 0.0,
        Date{2024, 2, 29}, Timestamp{{2024, 2, 29}, 23, 59, 59, 0}, false, std::string("")});
  Exec(session, insert,
       {std::string("C003"), std::string("01"), std::string("borrar"), 1.0, std::int64_t{1}, 1.0,
        Date{2000, 1, 1}, Timestamp{{2000, 1, 1}, 0, 0, 0, 0}, true, std::string("x")});
  // Replaces the 500-character memo with a short one, so a reader that still reached the old text,
  // or leftovers of it, would differ.
  Exec(session, "UPDATE arts SET existencia = ?, notas = ? WHERE numart == 'A001'",
       {99.99, std::string("cambiada")});
  Exec(session, "DELETE FROM arts WHERE numart == 'C003'");

  const json ours = ourReading(folder.path(), "arts");
  // Two of the three records are left, since C003 was deleted. The next two checks fix known
  // values, so the comparison with Python cannot pass on text that both sides read wrongly.
  ASSERT_EQ(ours.size(), 2u);
  EXPECT_EQ(ours[0][2], "Ñandú €½");
  EXPECT_EQ(ours[0][9], "cambiada");
  const json theirs = pythonReading(folder.path() / "arts.dbf");
  EXPECT_EQ(theirs["dbfread"], ours) << theirs.dump();
  EXPECT_EQ(theirs["dbf"], ours) << theirs.dump();

  // dbf_dump (libdbd-xbase-perl) lists the live records with the text as stored: Windows-1252.
  auto dump = testing::RunProcess({"/usr/bin/dbf_dump", "--fs", "|", "--fields",
                                   "numart,almacen,descrip,existencia",
                                   (folder.path() / "arts.dbf").string()});
  ASSERT_EQ(dump.status, 0) << dump.output;
  // In Windows-1252 the bytes D1, FA, 80 and BD are Ñ, ú, € and ½. The literal is split after \xD1
  // because the "a" that follows is a hexadecimal digit and would be taken as part of the escape.
  EXPECT_EQ(dump.output,
            "A001|01|\xD1"
            "and\xFA \x80\xBD|99.99\nB002|02||-0.75\n");
}

TEST(CrossCheck, TablesWrittenByPythonDbfReadHereAndBack) {
  qivo::testing::TempFolder folder;
  const auto path = folder.path() / "pyarts.dbf";
  auto written =
      testing::RunProcess({kPython, (kScripts / "write_table.py").string(), path.string()});
  ASSERT_EQ(written.status, 0) << written.output;
  // write_table.py prints the rows it wrote, so its own output is the expected reading.
  EXPECT_EQ(ourReading(folder.path(), "pyarts"), json::parse(written.output));

  // python3-dbf leaves the end mark out and the counters loose: append and change, then let both
  // libraries read the result again.
  sql::Session session;
  session.folder = folder.path();
  Exec(session, "INSERT INTO pyarts (numart, descrip, alta, cambio, notas) VALUES (?, ?, ?, ?, ?)",
       {std::string("D004"), std::string("nuevo"), Date{2020, 1, 2},
        Timestamp{{2020, 1, 2}, 3, 4, 5, 0}, std::string("memo nueva")});
  Exec(session, "UPDATE pyarts SET existencia = existencia + ? WHERE numart == ?",
       {1.0, std::string("A001")});
  const json ours = ourReading(folder.path(), "pyarts");
  // Two records come from the script and one from the INSERT. A001 held 12.5, so adding 1.0 gives
  // the 13.5 checked next; this shows that the UPDATE found a record written by the other library.
  ASSERT_EQ(ours.size(), 3u);
  EXPECT_EQ(ours[0][2], 13.5);
  const json theirs = pythonReading(path);
  EXPECT_EQ(theirs["dbfread"], ours) << theirs.dump();
  EXPECT_EQ(theirs["dbf"], ours) << theirs.dump();
}

// Empty dates written as values (the 1899-12-30 the driver reads an empty date as, FoxPro's {})
// are FoxPro's empty dates to the Python readers: None, not 1899-12-30.
TEST(CrossCheck, EmptyDatesWrittenHereAreEmptyToPythonTools) {
  qivo::testing::TempFolder folder;
  ASSERT_TRUE(CreateTable(folder.path() / "arts.dbf", testing::ArtsSpec()).has_value());
  sql::Session session;
  session.folder = folder.path();
  // Record A stores the empty date through parameters and B through the {} literal, so both ways
  // in must leave the same thing in the file. C holds real dates as a control.
  Exec(session, "INSERT INTO arts (numart, alta, cambio) VALUES ('A', ?, ?)",
       {kEmptyDate, Timestamp{kEmptyDate, 0, 0, 0, 0}});
  Exec(session, "INSERT INTO arts (numart, alta, cambio) VALUES ('B', {}, {})");
  Exec(session, "INSERT INTO arts (numart, alta, cambio) VALUES ('C', ?, ?)",
       {Date{2024, 2, 29}, Timestamp{{2024, 2, 29}, 1, 2, 3, 0}});
  const json ours = ourReading(folder.path(), "arts");
  ASSERT_EQ(ours.size(), 3u);
  const json theirs = pythonReading(folder.path() / "arts.dbf");
  for (const char* reader : {"dbfread", "dbf"}) {
    ASSERT_EQ(theirs[reader].size(), 3u) << theirs.dump();
    // The first two rows are compared field by field, not as whole arrays, because the two sides
    // differ by design: the same stored field is 1899-12-30 here and null in Python.
    for (std::size_t row = 0; row < 2; ++row) {
      EXPECT_EQ(ours[row][6], "1899-12-30");
      EXPECT_TRUE(theirs[reader][row][6].is_null()) << reader << " " << theirs.dump();
      EXPECT_TRUE(theirs[reader][row][7].is_null()) << reader << " " << theirs.dump();
    }
    // The control row shows that the nulls above come from empty dates and not from a reader that
    // fails on every date.
    EXPECT_EQ(theirs[reader][2][6], "2024-02-29") << reader;
    EXPECT_EQ(theirs[reader][2][7], "2024-02-29 01:02:03") << reader;
  }
}

// index_dump's lines for a tag: "key recno", keys decoded as it decodes them.
std::vector<std::string> indexDump(const std::filesystem::path& cdx, const std::string& tag,
                                   const std::string& type) {
  // The type goes to index_dump on its command line, so the caller has to know whether the tag
  // holds "char" or "num" keys.
  auto run = testing::RunProcess({"/usr/bin/index_dump", "--type=" + type, cdx.string(), tag});
  EXPECT_EQ(run.status, 0) << run.output;
  std::vector<std::string> lines;
  std::istringstream in(run.output);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Error", 0) == 0) continue;
    const auto error = line.find("Error loading index");  // printed after the last key
    // The message can follow the last key on the same line, so only the text from the message
    // onward is cut: "ART5 12Error loading index" leaves "ART5 12". Dropping the whole line would
    // lose one key.
    if (error != std::string::npos) line.erase(error);
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Writes this library's entries in index_dump's form, so the two lists can be compared line by
// line, order and record numbers included. The fill byte passed to Entries follows the key type: a
// space for text, a zero byte for binary keys.
std::vector<std::string> ourDump(const CdxFile& cdx, const CdxTag& tag, const std::string& type) {
  auto entries = cdx.Entries(tag, type == "char" ? ' ' : '\0');
  EXPECT_TRUE(entries.has_value());
  std::vector<std::string> lines;
  for (const auto& entry : *entries) {
    std::string key;
    if (type == "char") {
      key = rtrim(entry.key);
    } else if (tag.keyLength == 4) {
      // A 4-byte key is decoded as an integer and any other numeric key as a double.
      key = std::to_string(DecodeIntegerKey(entry.key));
    } else {
      // No decimals are printed, so a fraction in the key does not show in the compared text.
      key = FixedText(DecodeNumberKey(entry.key), 0);
    }
    lines.push_back(key + " " + std::to_string(entry.recno));
  }
  return lines;
}

TEST(CrossCheck, IndexKeysAsIndexDumpListsThem) {
  // Every tag of the Visual FoxPro fixtures: character, integer and date-time keys.
  int tags = 0;
  for (const char* name :
       {"employees.CDX", "expense categories.CDX", "expense details.CDX", "expense reports.CDX"}) {
    const auto path = testing::VfpFixtures() / "database" / name;
    auto cdx = CdxFile::Open(path, {});
    ASSERT_TRUE(cdx.has_value()) << cdx.error().message();
    for (const auto& tag : cdx->tags()) {
      // The key length alone decides the type: 4 or 8 bytes count as numeric. That holds for the
      // tags of these four files; a character tag of either length would be decoded as a number,
      // so a new fixture needs checking against this rule.
      const std::string type = tag.keyLength == 4 || tag.keyLength == 8 ? "num" : "char";
      EXPECT_EQ(ourDump(*cdx, tag, type), indexDump(path, tag.name, type))
          << name << " " << tag.name;
      ++tags;
    }
  }
  // Fixes the number of tags compared, so the loops cannot pass by finding fewer tags than the
  // files hold.
  EXPECT_EQ(tags, 12);

  // An index built here, several pages deep, read back by index_dump.
  qivo::testing::TempFolder folder;
  CdxTagSpec byName{"NUMART", "numart", 20, ' ', kTagCompact | kTagCompound, {}};
  CdxTagSpec byNumber{"PIEZAS", "piezas", 4, '\0', kTagCompact | kTagCompound, {}};
  for (std::uint32_t i = 1; i <= 2500; ++i) {
    // Since 7919 and 1000 share no factor, the 2,500 entries cover all 1,000 keys two or three
    // times each, in an order unlike the keys': record 1 gets ART919, record 2 gets ART838, and
    // record 1001 gets ART919 again. Duplicates matter here because their record numbers are
    // compared too.
    std::string key = "ART" + std::to_string((i * 7919) % 1000);
    // Keys are padded to the 20 bytes that the tag declares as its key length.
    key.resize(20, ' ');
    byName.entries.push_back({key, i});
    // Integer keys run from 0 to 299, so each one repeats eight or nine times.
    byNumber.entries.push_back({IntegerKey(static_cast<std::int32_t>(i % 300)), i});
  }
  const auto path = folder.path() / "arts.cdx";
  ASSERT_TRUE(WriteCdx(path, {byName, byNumber}).has_value());
  auto cdx = CdxFile::Open(path, {});
  ASSERT_TRUE(cdx.has_value());
  const auto names = indexDump(path, "NUMART", "char");
  // Counts index_dump's own lines first: an index whose pages were not all reached would fall
  // short of 2,500 even if both readers agreed.
  EXPECT_EQ(names.size(), 2500u);
  EXPECT_EQ(ourDump(*cdx, cdx->tags()[0], "char"), names);
  EXPECT_EQ(ourDump(*cdx, cdx->tags()[1], "num"), indexDump(path, "PIEZAS", "num"));
}

// A table written record by record in one go (no statement per record): each row's values
// encoded as the table stores them, in the given order.
void writeRecords(const std::filesystem::path& path, const TableSpec& spec,
                  const std::vector<std::vector<Value>>& rows) {
  ASSERT_TRUE(CreateTable(path, spec).has_value());
  // Opened for reading only to borrow the header and the codec; the records themselves are added
  // to the file's bytes in memory.
  auto table = Table::Open(path, Table::Access::kRead, {});
  ASSERT_TRUE(table.has_value());
  const TableHeader& header = table->header();
  std::string bytes = qivo::testing::ReadFile(path);
  // A new table is its header plus one byte, the end mark. The check makes sure that the byte
  // removed next is that mark and not part of the header.
  ASSERT_EQ(bytes.size(), header.headerLength + 1u);
  bytes.pop_back();  // the end mark goes after the records
  for (const auto& row : rows) {
    // The record starts as spaces, which also sets its first byte, the deletion flag, to "not
    // deleted".
    std::vector<std::uint8_t> record(header.recordLength, ' ');
    std::size_t column = 0;
    for (const auto& field : header.fields) {
      // System fields have no value in the given rows, so they are skipped without advancing the
      // column. A row with too few values makes at() throw.
      if (field.system()) continue;
      table->codec().Blank(field, record.data(), false);
      ASSERT_TRUE(table->codec().Encode(field, row.at(column++), record.data(), {}).has_value());
    }
    bytes.append(reinterpret_cast<const char*>(record.data()), record.size());
  }
  bytes += '\x1A';
  const auto count = static_cast<std::uint32_t>(rows.size());
  // Writes the record count into header bytes 4 to 7, lowest byte first: 3,000 is 0x0BB8 and is
  // stored as B8 0B 00 00. The records were appended without the table's own insert, so nothing
  // else updates the count.
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>(count >> (8 * i));
  qivo::testing::WriteFile(path, bytes);
}

// Searches that walk a tag between bounds, and ORDER BY from a tag, against the answers computed
// from python3-dbfread's reading of the same file: 3,000 stock records over 600 articles and five
// warehouses, in an order unlike the keys', with a tag numart+numalm several pages deep.
TEST(CrossCheck, RangesAndPrefixesThroughTagsAnswerAsDbfreadComputes) {
  qivo::testing::TempFolder folder;
  const auto path = folder.path() / "multialm.dbf";
  TableSpec spec;
  spec.fields = {{"NUMART", 'C', 20, 0, 0, 1, 1},
                 {"NUMALM", 'C', 4, 0, 0, 1, 1},
                 {"EXISTENCIA", 'N', 12, 2, 0, 1, 1},
                 {"PIEZAS", 'I', 4, 0, 0, 1, 1},
                 {"ALTA", 'D', 8, 0, 0, 1, 1}};
  constexpr int kRecords = 3000;
  std::vector<std::vector<Value>> rows;
  const std::int64_t firstDay = JulianDay(Date{2020, 1, 1});
  for (int i = 0; i < kRecords; ++i) {
    // A permutation of 0 to 2999, since 7919 and 3,000 share no factor: every n occurs once, and
    // with it every pair of article and warehouse. For i = 1, n is 1919, which gives ART0383,
    // warehouse 05, a stock of 56.25, 5 pieces and the date 2020-11-15.
    const int n = (i * 7919) % kRecords;
    char article[16];
    std::snprintf(article, sizeof article, "ART%04d", n / 5);
    // Stock runs from -19.75 to 76.25 and pieces from -3 to 9, so the searches below meet negative
    // keys. The quarter has an exact binary form, which keeps equality at a bound such as 0.25
    // reliable.
    rows.push_back({std::string(article), "0" + std::to_string(n % 5 + 1), (n % 97) - 20 + 0.25,
                    std::int64_t{n % 13 - 3}, DateOfJulianDay(firstDay + n % 400)});
  }
  writeRecords(path, spec, rows);
  // The index is made after the records are in the file, so its tags are built from all 3,000 at
  // once. The NUMART tag covers both fields, which lets a condition on numart alone use the front
  // part of its keys.
  ASSERT_TRUE(CreateStructuralIndex(path, {{"NUMART", "numart+numalm"},
                                           {"NUMALM", "numalm"},
                                           {"EXIS", "existencia"},
                                           {"PIEZAS", "piezas"},
                                           {"ALTA", "alta"}})
                  .has_value());
  // The expected answers come from this independent reading, not from the rows built above, so a
  // mistake in writeRecords cannot hide in both.
  const json records = pythonReading(path)["dbfread"];
  ASSERT_EQ(records.size(), static_cast<std::size_t>(kRecords));

  using Row = const json&;
  const auto article = [](Row r) { return r[0].get<std::string>(); };
  const auto store = [](Row r) { return r[1].get<std::string>(); };
  const auto stock = [](Row r) { return r[2].get<double>(); };
  const auto pieces = [](Row r) { return r[3].get<double>(); };
  // Dates are compared as text; year-month-day strings sort in date order.
  const auto day = [](Row r) { return r[4].get<std::string>(); };
  // Pairs a condition with the same test written in C++, and says whether the search is expected
  // to go through a tag.
  struct Case {
    std::string where;
    std::vector<Value> parameters;
    std::function<bool(Row)> wanted;
    bool throughTag;
  };
  // The cases keep = and == apart: == 'ART0123' finds the 5 records of one article, while =
  // 'ART012' matches by prefix and finds the 50 records of ART0120 to ART0129. The last two must
  // read without a tag: a pattern that starts with % gives no bound to start from, and an OR over
  // two fields is not one range of any tag.
  const std::vector<Case> cases = {
      {"numart == ?",
       {std::string("ART0123")},
       [&](Row r) { return article(r) == "ART0123"; },
       true},
      {"numart = ?",
       {std::string("ART012")},
       [&](Row r) { return article(r).rfind("ART012", 0) == 0; },
       true},
      {"numart > ? AND numart < ?",
       {std::string("ART0100"), std::string("ART0110")},
       [&](Row r) { return article(r) > "ART0100" && article(r) < "ART0110"; },
       true},
      {"numart BETWEEN 'ART0590' AND 'ART0599'",
       {},
       [&](Row r) { return article(r) >= "ART0590" && article(r) <= "ART0599"; },
       true},
      {"numart <= 'ART0005'", {}, [&](Row r) { return article(r) <= "ART0005"; }, true},
      {"numart LIKE 'ART055%'",
       {},
       [&](Row r) { return article(r).rfind("ART055", 0) == 0; },
       true},
      {"numart == ? AND numalm >= '03'",
       {std::string("ART0200")},
       [&](Row r) { return article(r) == "ART0200" && store(r) >= "03"; },
       true},
      {"numalm == '02' AND existencia > 50",
       {},
       [&](Row r) { return store(r) == "02" && stock(r) > 50; },
       true},
      {"existencia BETWEEN -5 AND 0.25",
       {},
       [&](Row r) { return stock(r) >= -5 && stock(r) <= 0.25; },
       true},
      {"piezas < -1", {}, [&](Row r) { return pieces(r) < -1; }, true},
      {"piezas >= 9 AND numart LIKE 'ART01%'",
       {},
       [&](Row r) { return pieces(r) >= 9 && article(r).rfind("ART01", 0) == 0; },
       true},
      {"alta >= {d '2020-12-30'}", {}, [&](Row r) { return day(r) >= "2020-12-30"; }, true},
      {"alta < ?", {Date{2020, 1, 9}}, [&](Row r) { return day(r) < "2020-01-09"; }, true},
      {"numart LIKE '%5'", {}, [&](Row r) { return article(r).back() == '5'; }, false},
      {"existencia > 70 OR piezas = 0",
       {},
       [&](Row r) { return stock(r) > 70 || pieces(r) == 0; },
       false},
  };
  sql::Session session;
  session.folder = folder.path();
  for (const auto& c : cases) {
    json expected = json::array();
    double sum = 0;
    for (const auto& r : records) {
      if (!c.wanted(r)) continue;
      expected.push_back(json::array({r[0], r[1]}));
      sum += stock(r);
    }
    // The seek counter keeps growing from case to case, so only its change across this one SELECT
    // is checked. The two later queries of each case are compared by their results alone.
    const auto before = IndexReads().seeks;
    const sql::Outcome found =
        Exec(session, "SELECT numart, numalm FROM multialm WHERE " + c.where, c.parameters);
    EXPECT_EQ(IndexReads().seeks > before, c.throughTag) << c.where;
    json got = json::array();
    if (found.resultSet) {
      for (const auto& row : found.resultSet->rows) {
        got.push_back(json::array({plain(row[0]), plain(row[1])}));
      }
    }
    // The expected rows are in record order, so a search that walks a tag must still return its
    // rows in that order and not in the key's.
    EXPECT_EQ(got, expected) << c.where;
    // An empty answer would agree without proving anything, so every condition has to match some
    // record.
    EXPECT_FALSE(expected.empty()) << c.where;
    // Asks again for totals, so counting and summing over the same condition are checked too. The
    // sum gets a small tolerance because it is a floating-point total.
    const sql::Outcome totals = Exec(
        session, "SELECT COUNT(*), SUM(existencia) FROM multialm WHERE " + c.where, c.parameters);
    ASSERT_TRUE(totals.resultSet.has_value()) << c.where;
    EXPECT_EQ(plain(totals.resultSet->rows[0][0]), static_cast<double>(expected.size())) << c.where;
    EXPECT_NEAR(plain(totals.resultSet->rows[0][1]).get<double>(), sum, 1e-6) << c.where;

    // The same records in the tag's order: by article, then warehouse, ties in record order.
    json sorted = expected;
    // JSON arrays compare element by element, so this sorts by article and then by warehouse.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const json& a, const json& b) { return a < b; });
    const sql::Outcome ordered = Exec(session,
                                      "SELECT numart, numalm FROM multialm WHERE " + c.where +
                                          " ORDER BY numart DESC, numalm DESC",
                                      c.parameters);
    json gotOrder = json::array();
    for (const auto& row : ordered.resultSet->rows) {
      gotOrder.push_back(json::array({plain(row[0]), plain(row[1])}));
    }
    // Reversing the ascending order gives exactly the descending one, because no two records share
    // the same article and warehouse.
    std::reverse(sorted.begin(), sorted.end());
    EXPECT_EQ(gotOrder, sorted) << c.where;
  }

  // Changes found through the prefix of numart+numalm, read back by dbfread.
  Exec(session, "UPDATE multialm SET existencia = existencia + 1000 WHERE numart == ?",
       {std::string("ART0321")});
  // The single = matches by prefix, so this deletes the 50 records of ART0450 to ART0459. The
  // update before it changes 5 records, one for each warehouse.
  Exec(session, "DELETE FROM multialm WHERE numart = 'ART045'");
  const json after = pythonReading(path)["dbfread"];
  json expectedAfter = json::array();
  for (const auto& r : records) {
    if (article(r).rfind("ART045", 0) == 0) continue;
    json row = r;
    if (article(r) == "ART0321") row[2] = stock(r) + 1000;
    expectedAfter.push_back(row);
  }
  // The whole table is compared, so a change that reached a wrong record, or missed a right one,
  // shows up.
  EXPECT_EQ(after, expectedAfter);
  // The update moved keys of the EXIS tag and the delete touched records in all five tags, so each
  // tag is compared with a fresh build.
  testing::ExpectTagsEqualRebuild(path, "after the changes");
}

// Lets outside ODBC clients load the driver under test without touching the machine's setup. SetUp
// writes a driver list in a temporary folder and creates an empty arts table in another;
// ExpectClientOk then points unixODBC to that list through ODBCSYSINI for the one process it
// starts. The tests add the tables and indexes their script needs before running it.
class RegisteredDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream ini(ini_.path() / "odbcinst.ini");
    // The name in brackets is the one by which clients ask for the driver, as the data source in
    // the isql test does.
    ini << "[Microsoft Visual FoxPro Driver]\nDescription=Qivo DBF driver\nDriver="
        << QIVO_DBF_DRIVER << "\n";
    ASSERT_TRUE(CreateTable(data_.path() / "arts.dbf", testing::ArtsSpec()).has_value());
  }

  // arts with a candidate tag, a tag on an expression with a filter, and a numeric tag.
  void IndexArts() const {
    // Kept out of SetUp so that a test can choose to have no index, or to insert its records first
    // and index them afterwards.
    ASSERT_TRUE(CreateStructuralIndex(data_.path() / "arts.dbf",
                                      {{"NUMART", "numart", "", kTagCandidate},
                                       {"DESCRIP", "UPPER(descrip)", "!DELETED()"},
                                       {"PIEZAS", "piezas"}})
                    .has_value());
  }

  // Runs a client script on the data folder, with the driver registered, and expects it to end
  // well and print `done`.
  void ExpectClientOk(std::vector<std::string> command, const std::string& done) const {
    // The data folder is always the last argument a client script receives.
    command.push_back(data_.path().string());
    auto run = testing::RunProcess(command, {{"ODBCSYSINI", ini_.path().string()}});
    EXPECT_EQ(run.status, 0) << command[1] << ": " << run.output;
    // Exit status 0 is not enough: the closing text shows that the script ran to its end.
    EXPECT_NE(run.output.find(done), std::string::npos) << run.output;
  }
  void ExpectPythonOk(const char* script, const std::string& done) const {
    ExpectClientOk({kPython, (kScripts / script).string()}, done);
  }

  qivo::testing::TempFolder ini_;
  qivo::testing::TempFolder data_;
};

TEST_F(RegisteredDriver, PyodbcSessionWithPythonParameterTypes) {
  ExpectPythonOk("pyodbc_session.py", "pyodbc session ok");
}

TEST_F(RegisteredDriver, PyodbcWritesIndexedTablesAndRefusesWhatIsNotKept) {
  IndexArts();
  TableSpec dates;
  dates.fields = {{"NOMBRE", 'C', 10, 0, 0, 1, 1}, {"CAMBIO", 'T', 8, 0, 0, 1, 1}};
  ASSERT_TRUE(CreateTable(data_.path() / "fechas.dbf", dates).has_value());
  // Builds the date-time tag directly with an empty entry list, which is right only because the
  // table has no records yet. WriteCdx is given just the index path, so the table is marked
  // separately, in the next statement, as having a structural index.
  ASSERT_TRUE(WriteCdx(data_.path() / "fechas.cdx",
                       {{"CAMBIO", "cambio", 8, '\0', kTagCompact | kTagCompound, {}}})
                  .has_value());
  testing::FlagStructuralIndex(data_.path() / "fechas.dbf");

  ExpectPythonOk("pyodbc_indexed.py", "pyodbc indexed ok");

  // Every tag holds what a rebuild from the records holds, and index_dump lists the same.
  testing::ExpectTagsEqualRebuild(data_.path() / "arts.dbf", "after the session");
  auto cdx = CdxFile::Open(data_.path() / "arts.cdx", {});
  ASSERT_TRUE(cdx.has_value());
  const auto names = indexDump(data_.path() / "arts.cdx", "NUMART", "char");
  // The script is expected to leave 200 keys in the NUMART tag.
  EXPECT_EQ(names.size(), 200u);
  // NUMART is at position 1 although it was created first: the tags are listed by name, and
  // DESCRIP precedes it.
  EXPECT_EQ(ourDump(*cdx, cdx->tags()[1], "char"), names);
}

// pyodbc, Perl DBI and PHP's odbc in their defaults (autocommit off or on, decimals bound as
// text or SQL_NUMERIC): every numeric field type written and searched exactly, checked on the
// file by dbfread; PHP also writes and reads back a table of every field type it created.
TEST_F(RegisteredDriver, ClientsInTheirDefaultsWriteAndSearchNumbersExactly) {
  TableSpec numbers;
  // One column for each numeric field type, with different widths and decimals, so that each
  // client's way of binding numbers meets all of them.
  numbers.fields = {{"CLAVE", 'C', 10, 0, 0, 1, 1}, {"NNUM", 'N', 10, 2, 0, 1, 1},
                    {"NBIG", 'N', 20, 4, 0, 1, 1},  {"FNUM", 'F', 12, 3, 0, 1, 1},
                    {"BNUM", 'B', 8, 3, 0, 1, 1},   {"YNUM", 'Y', 8, 4, 0, 1, 1},
                    {"PIEZAS", 'I', 4, 0, 0, 1, 1}};
  ASSERT_TRUE(CreateTable(data_.path() / "numeros.dbf", numbers).has_value());
  const std::vector<std::pair<std::vector<std::string>, std::string>> clients = {
      {{kPython, (kScripts / "clients_numbers.py").string()}, "clients numbers ok"},
      {{"/usr/bin/perl", (kScripts / "perl_dbi_session.pl").string()}, "perl dbi ok"},
      {{"/usr/bin/php", (kScripts / "php_odbc_session.php").string()}, "php odbc ok"},
  };
  // The clients run one after another on the same folder, so each one finds the tables as the
  // previous one left them. The order of the list is part of the test.
  for (const auto& [command, done] : clients) ExpectClientOk(command, done);

  // What PHP wrote of every type, as dbfread reads the file (text right-trimmed). dbfread knows
  // no V field: it shows the stored bytes, the text padded and its length in the last byte, and
  // the _NullFlags byte whose bit says that NOTA is shorter than its width, as FoxPro keeps it.
  const json types = pythonReading(data_.path() / "phptipos.dbf", true)["dbfread"];
  ASSERT_EQ(types.size(), 3u) << types.dump();
  std::string memo;
  // The text repeats letters outside ASCII, so the memo takes more bytes than characters.
  for (int i = 0; i < 200; ++i) memo += "memo ñandú € ";
  json expected = json::parse(
      R"(["K1", "hola               \u0004", 123456789.125, 3.1416, -7.0, 2.5,
          -922337203685477.5808, "2024-02-29", "2024-02-29 23:59:58", true])");
  // The last repeat ends in a space, which the right-trimmed reading does not have. That space is
  // a single byte, so removing it cannot split a UTF-8 character.
  memo.pop_back();
  expected.push_back(memo);
  expected.push_back("01");
  EXPECT_EQ(types[0], expected);
}

TEST_F(RegisteredDriver, PyodbcReadsTheCatalogFromTheStructuralIndex) {
  sql::Session session;
  session.folder = data_.path();
  for (const char* article : {"A1", "B2", "C3"}) {
    Exec(session,
         std::string("INSERT INTO arts (numart, descrip) VALUES ('") + article + "', 'x')");
  }
  // Indexed after the inserts, so the tags are built from existing records. The three article
  // numbers differ, as a candidate tag requires.
  IndexArts();
  TableSpec dates;
  dates.fields = {{"NOMBRE", 'C', 10, 0, 0, 1, 1}};
  // A second table without any index, so the catalog is also asked about a table that has none.
  ASSERT_TRUE(CreateTable(data_.path() / "fechas.dbf", dates).has_value());
  ExpectPythonOk("pyodbc_catalog.py", "pyodbc catalog ok");
}

TEST_F(RegisteredDriver, PyodbcSearchesAndOrdersAsDbfreadComputes) {
  TableSpec people;
  people.fields = {{"CLAVE", 'C', 6, 0, 0, 1, 1},  {"NOMBRE", 'C', 20, 0, 0, 1, 1},
                   {"SALDO", 'N', 10, 2, 0, 1, 1}, {"ALTA", 'D', 8, 0, 0, 1, 1},
                   {"ACTIVO", 'L', 1, 0, 0, 1, 1}, {"PIEZAS", 'I', 4, 0, 0, 1, 1}};
  ASSERT_TRUE(CreateTable(data_.path() / "clientes.dbf", people).has_value());
  TableSpec nulls;
  // Only SALDO accepts NULL here; the fields of the other table do not.
  nulls.fields = {{"CLAVE", 'C', 4, 0, 0, 1, 1}, {"SALDO", 'N', 6, 2, kFieldNullable, 1, 1}};
  ASSERT_TRUE(CreateTable(data_.path() / "nulos.dbf", nulls).has_value());
  ExpectPythonOk("pyodbc_grammar.py", "pyodbc grammar ok");
}

TEST_F(RegisteredDriver, PyodbcReadsADatabaseContainersTablesByTheirLongNames) {
  // The script works on a copy, so nothing it does can change the shared fixture.
  testing::CopyFixtures(std::filesystem::path(QIVO_SHARED_FIXTURES) / "vfp-northwind",
                        data_.path());
  ExpectPythonOk("pyodbc_database_names.py", "pyodbc database names ok");
}

TEST_F(RegisteredDriver, IsqlConnectsAndQueries) {
  std::ofstream dsn(ini_.path() / "odbc.ini");
  dsn << "[empresa]\nDriver=Microsoft Visual FoxPro Driver\nSourceType=DBF\nSourceDB="
      << data_.path().string() << "\nExclusive=No\n";
  // Closed by hand so that the data source is on disk before isql looks for it. The other two
  // files are complete sooner: each stream ends, and so flushes, before isql starts.
  dsn.close();
  const std::string script = ini_.path() / "statements.sql";
  std::ofstream(script) << "INSERT INTO arts (numart, existencia) VALUES ('Z9', 4.5)\n"
                           "INSERT INTO arts (numart, existencia) VALUES ('Z8', 1.25)\n"
                           "SELECT numart, existencia FROM arts WHERE numart == 'Z9'\n"
                           "SELECT numart AS bajo FROM arts WHERE existencia < 2 OR numart IS "
                           "NULL ORDER BY 1 DESC\n";
  // isql reads statements from standard input: run it through a shell with the file redirected.
  auto run =
      testing::RunProcess({"/bin/sh", "-c", "/usr/bin/isql -b -d'|' -x0x7C empresa < " + script},
                          {{"ODBCSYSINI", ini_.path().string()}});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("Z9"), std::string::npos) << run.output;
  // 4.5 comes back as 4.50, with the decimals of the field and not those of the literal.
  EXPECT_NE(run.output.find("4.50"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Z8"), std::string::npos) << run.output;
  // After the first Z8 there must be no Z9. Only the second query returns Z8, because 1.25 is
  // below 2, and Z9 with 4.5 must not pass its filter; the first query has already printed Z9 by
  // then.
  EXPECT_EQ(run.output.find("Z9", run.output.find("Z8")), std::string::npos) << run.output;
}

}  // namespace
}  // namespace qivo::dbf

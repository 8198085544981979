// The statements the agent sends and the plain ones a person types: what is understood, what is
// refused by name, and what they do: FoxPro's == with its blank padding, "+" keeping trailing
// blanks, deleted records hidden, and index seeks that agree with full scans.
#include <gtest/gtest.h>

#include "dbf/sql/parser.hpp"
#include "dbf/table/cdx_builder.hpp"
#include "unit/dbf/dbf_testing.hpp"

namespace qivo::dbf::sql {
namespace {

using testing::Exec;
using testing::ExecFailing;

// Only Parse runs here, so no table has to exist: cfdi1908 and cia are accepted although nothing
// is looked up. Whether fields and types fit a table is tested on the Statements fixture.
TEST(Parser, StatementsTheAgentSends) {
  const char* accepted[] = {
      "SET REPROCESS TO 30",
      "SELECT COUNT(1) FROM arts WHERE NUMART == ?",
      "SELECT COUNT(1) FROM cfdi1908 WHERE NUMART+ALMACEN == ?",
      "SELECT SUM(existencia)\n\t\tFROM multialm WHERE numart == ?",
      "UPDATE `arts` SET `existencia`=?,`descrip`=? WHERE NUMART == ?",
      "UPDATE `cia` SET `nombre`=?",
      "INSERT INTO `arts` (`numart`,`existencia`) VALUES (?,?)",
      "DELETE FROM arts WHERE NUMART == ?",
      "UPDATE arts SET existencia=? WHERE numart == ?",
      "select * from Arts where numart = 'A001' and almacen == \"01\";",
      "SELECT numart AS codigo, existencia FROM arts WHERE alta == {d '2019-08-31'}",
      "INSERT INTO t (a, b, c, d, e) VALUES (-1.5, .T., NULL, {ts '2019-08-31 10:00:00'}, 'it''s')",
      "SET DELETED OFF",
      "SET REPROCESS TO 2 SECONDS",
  };
  for (const char* text : accepted) {
    auto parsed = Parse(text);
    // EXPECT rather than ASSERT lets the loop go on, so one run shows every statement that is
    // refused. The streamed error() is evaluated on failure alone, when there is an error to read.
    EXPECT_TRUE(parsed.has_value()) << text << ": " << parsed.error().message();
  }
  auto parsed = Parse("UPDATE `arts` SET `existencia`=? WHERE NUMART+ALMACEN == ?");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->parameterCount, 2);
  const auto& update = std::get<Update>(parsed->statement);
  EXPECT_EQ(update.table, "arts");
  // The key expression stays one comparison: NUMART+ALMACEN becomes two terms on its left side
  // rather than two conditions. ASSERT stops here when the list has another size, as the next line
  // indexes it.
  ASSERT_EQ(update.where.all.size(), 1u);
  EXPECT_EQ(update.where.all[0].left.terms.size(), 2u);
}

// Each case gives a statement, the kind of its error and a piece of the message that names the
// refused part. Some are refused by Parse and others not before they meet a table, so the loop
// tries Parse first and then runs what it accepted.
TEST(Parser, WhatIsNotOfferedIsRefusedByName) {
  struct Case {
    const char* text;
    ErrorKind kind;
    const char* named;
  };
  const Case cases[] = {
      {"SELECT numart FROM arts GROUP BY numart HAVING COUNT(*) > 1", ErrorKind::kNotSupported,
       "HAVING on COUNT()"},
      {"SELECT TOP 3 numart FROM arts", ErrorKind::kSyntax, "TOP needs ORDER BY"},
      {"SELECT TOP 3 PERCENT numart FROM arts ORDER BY 1", ErrorKind::kNotSupported, "PERCENT"},
      {"SELECT numart FROM arts HAVING numart = 'a'", ErrorKind::kSyntax, "HAVING needs GROUP BY"},
      {"SELECT * FROM arts WHERE numart - 1 > 1", ErrorKind::kNotSupported, "'-'"},
      {"SELECT * FROM arts WHERE numart LIKE 'x!%' ESCAPE '!'", ErrorKind::kNotSupported, "ESCAPE"},
      {"SELECT * FROM arts WHERE numart IN (SELECT numart FROM arts)", ErrorKind::kNotSupported,
       "IN (SELECT"},
      {"SELECT * FROM arts ORDER BY UPPER(numart)", ErrorKind::kNotSupported,
       "ORDER BY an expression"},
      {"SELECT * FROM arts ORDER BY 2", ErrorKind::kColumnNotFound, "only 1 columns"},
      {"SELECT * FROM arts ORDER BY nothere", ErrorKind::kColumnNotFound, "nothere"},
      {"UPDATE arts SET numart = numart < 'b'", ErrorKind::kNotSupported, "only in WHERE"},
      {"SELECT * FROM arts WHERE numart", ErrorKind::kSyntax, "expected a comparison"},
      {"SELECT * FROM arts WHERE (numart = 'a'", ErrorKind::kSyntax, "expected ')'"},
      {"SELECT * FROM arts WHERE numart BETWEEN 'a' 'b'", ErrorKind::kSyntax, "expected AND"},
      {"SELECT * FROM arts WHERE numart IS 'a'", ErrorKind::kSyntax, "expected NULL"},
      {"SELECT * FROM arts, multialm", ErrorKind::kNotSupported, "more than one table"},
      {"SELECT UPPER(numart) FROM arts", ErrorKind::kNotSupported, "UPPER()"},
      {"SELECT numart, COUNT(1) FROM arts", ErrorKind::kSyntax, "need GROUP BY"},
      {"SELECT numart, COUNT(1) FROM arts GROUP BY almacen", ErrorKind::kSyntax,
       "neither grouped nor aggregated"},
      {"SELECT COUNT(1) FROM arts GROUP BY nothere", ErrorKind::kColumnNotFound, "nothere"},
      {"SELECT * FROM arts GROUP BY numart", ErrorKind::kSyntax, "cannot be grouped"},
      {"SELECT numart FROM arts GROUP BY UPPER(numart)", ErrorKind::kNotSupported,
       "GROUP BY an expression"},
      {"SELECT numart, COUNT(*) FROM arts GROUP BY numart ORDER BY almacen",
       ErrorKind::kColumnNotFound, "result columns"},
      {"DROP TABLE arts", ErrorKind::kNotSupported, "DROP"},
      {"CREATE INDEX x ON arts (numart)", ErrorKind::kNotSupported, "CREATE"},
      {"CREATE TABLE x (a C(1) DEFAULT 'a')", ErrorKind::kNotSupported, "DEFAULT"},
      {"CREATE TABLE x (a N(5, 2), PRIMARY KEY a)", ErrorKind::kNotSupported, "constraint"},
      {"SET EXACT ON", ErrorKind::kNotSupported, "SET EXACT"},
      {"SET REPROCESS TO -1", ErrorKind::kNotSupported, "negative"},
      {"INSERT INTO arts VALUES (1, 2)", ErrorKind::kSyntax, "2 values for the 1 fields"},
      {"SELECT * FROM", ErrorKind::kSyntax, "expected a table"},
      {"UPDATE arts SET a = 'x", ErrorKind::kSyntax, "closing quote"},
      {"INSERT INTO arts (a, b) VALUES (?)", ErrorKind::kSyntax, "2 columns but 1 values"},
      {"DELETE arts", ErrorKind::kSyntax, "expected FROM"},
  };
  for (const auto& c : cases) {
    auto parsed = Parse(c.text);
    // A statement that parses gets a kIo error for the time being. No case expects kIo, so one
    // that was accepted and is not run below fails the checks instead of passing unnoticed.
    Error error = parsed ? Error(ErrorKind::kIo, "parsed") : parsed.error();
    // Only SELECT and INSERT get this second chance. An UPDATE, DELETE, SET, CREATE or DROP case
    // has to be refused by Parse itself, so moving such a check to execution breaks this test.
    if (parsed && (std::holds_alternative<Select>(parsed->statement) ||
                   std::holds_alternative<Insert>(parsed->statement))) {
      // Some refusals need the table: run them on an empty one.
      qivo::testing::TempFolder folder;
      TableSpec spec;
      // The messages depend on this one field: ORDER BY 2 is answered with "only 1 columns", and
      // VALUES (1, 2) with "2 values for the 1 fields". A second field here would change both.
      spec.fields = {{"NUMART", 'C', 5, 0, 0, 1, 1}};
      ASSERT_TRUE(CreateTable(folder.path() / "arts.dbf", spec).has_value());
      Session session;
      session.folder = folder.path();
      error = ExecFailing(session, c.text);
    }
    EXPECT_EQ(error.kind(), c.kind) << c.text << ": " << error.message();
    EXPECT_NE(error.message().find(c.named), std::string::npos)
        << c.text << ": " << error.message();
  }
  // Nesting is refused at a fixed depth, never followed down the stack.
  for (const std::string& nested :
       {std::string(5000, '(') + "numart = 'a'" + std::string(5000, ')'), [] {
          // The second text nests without a single parenthesis: 5000 NOTs in a row. Both ways of
          // nesting have to count towards the limit, as either could recurse once per level.
          std::string text;
          for (int i = 0; i < 5000; ++i) text += "NOT ";
          return text + "numart = 'a'";
        }()}) {
    auto parsed = Parse("SELECT * FROM arts WHERE " + nested);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().kind(), ErrorKind::kNotSupported) << parsed.error().message();
    EXPECT_NE(parsed.error().message().find("nested more than 64 deep"), std::string::npos);
  }
}

// Every test starts from a new folder, table and session, so records and settings changed by one
// test do not reach the next. Tests index rows by position and rely on the insertion order below:
// rows[0] and rows[1] are the two A001 records, rows[4] is B002.
class Statements : public ::testing::Test {
 protected:
  void SetUp() override {
    session_.folder = folder_.path();
    session_.locks.retries = 0;
    ASSERT_TRUE(CreateTable(folder_.path() / "arts.dbf", testing::ArtsSpec()).has_value());
    struct Row {
      const char* numart;
      const char* almacen;
      double existencia;
    };
    // The keys are chosen to tell the comparison rules apart: A001 twice with different ALMACEN,
    // A0011 which has A001 as a prefix, one with leading blanks, and B002 which shares no start
    // with the others.
    for (const Row row : {Row{"A001", "01", 5}, Row{"A001", "02", 7}, Row{"A0011", "01", 1},
                          Row{"  A001", "01", 2}, Row{"B002", "01", 3}}) {
      Exec(session_,
           "INSERT INTO `arts` (`numart`,`almacen`,`existencia`,`alta`,`activo`) "
           "VALUES (?,?,?,?,?)",
           {std::string(row.numart), std::string(row.almacen), row.existencia,
            std::string("{d '2019-08-31'}"), true});
    }
  }

  // Counts the records that satisfy a condition. The text is pasted after WHERE, so it needs as
  // many ? as there are parameters. Without a result set the answer is -1, which no real count can
  // equal; at() and std::get throw when the row is missing or the value has another type.
  std::int64_t count(const std::string& where, const std::vector<Value>& parameters) {
    auto outcome = Exec(session_, "SELECT COUNT(1) FROM arts WHERE " + where, parameters);
    if (!outcome.resultSet) return -1;
    return std::get<std::int64_t>(outcome.resultSet->rows.at(0).at(0));
  }

  qivo::testing::TempFolder folder_;
  Session session_;
};

TEST_F(Statements, ExactComparisonPadsTheShorterValueWithBlanks) {
  struct Case {
    const char* where;
    Value value;
    std::int64_t expected;
  };
  // Counts are out of the five records of SetUp. For = with 'A00' the two A001 and A0011 begin
  // that way, which makes 3, and <> gives the other 2. IN follows = too: 'A00' finds 3 and 'B'
  // finds B002, so 4. An empty right side compares nothing under = and matches all 5, but under ==
  // it is padded to blanks and matches none.
  const Case cases[] = {
      {"NUMART == ?", std::string("A001"), 2},  // padded to the width
      {"NUMART == ?", std::string("A001") + std::string(16, ' '), 2},
      {"NUMART == ?", std::string("A001") + std::string(30, ' '), 2},  // longer, only blanks
      {"NUMART == ?", std::string("A00"), 0},                          // a prefix is not enough
      {"NUMART == ?", std::string("A0011"), 1},
      {"NUMART == ?", std::string("  A001"), 1},  // leading blanks count
      {"NUMART == ?", std::string(""), 0},
      // = compares as far as the right side goes (SET EXACT OFF); == is exact.
      {"numart = ?", std::string("A00"), 3},
      {"numart = ?", std::string("A001"), 3},
      {"numart = ?", std::string(""), 5},
      {"? = numart", std::string("A001"), 2},  // the field on the right decides
      {"numart+almacen = ?", std::string("A001") + std::string(16, ' ') + "0", 2},
      {"numart <> ?", std::string("A00"), 2},
      {"numart IN ('A00', ?)", std::string("B"), 4},
      {"NUMART+ALMACEN == ?", std::string("A001") + std::string(16, ' ') + "02", 1},
      {"NUMART+ALMACEN == ?", std::string("A00102"), 0},  // + keeps NUMART's blanks
      {"NUMART+ALMACEN == ?", std::string("A001") + std::string(16, ' ') + "0", 0},
      {"almacen == '01' AND numart == ?", std::string("A001"), 1},
      {"EXISTENCIA == ?", 7.0, 1},
      {"existencia == ?", std::int64_t{3}, 1},
      {"alta == ?", std::string("{d '2019-08-31'}"), 5},  // a date escape sent as text
      {"alta == ?", Date{2019, 8, 31}, 5},
      {"activo == ?", true, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(count(c.where, {c.value}), c.expected) << c.where;
  }
}

TEST_F(Statements, ComparisonsOfUnlikeTypesAreErrors) {
  // A number against a character field is refused, not converted to text. The next two checks hold
  // the same rule inside a + that mixes text and number, and for text that is no date against a
  // date field.
  EXPECT_EQ(ExecFailing(session_, "SELECT COUNT(1) FROM arts WHERE numart == ?", {1.0}).kind(),
            ErrorKind::kTypeMismatch);
  EXPECT_EQ(
      ExecFailing(session_, "SELECT COUNT(1) FROM arts WHERE numart+existencia == 'x'").kind(),
      ErrorKind::kTypeMismatch);
  EXPECT_EQ(ExecFailing(session_, "SELECT COUNT(1) FROM arts WHERE alta == 'yesterday'").kind(),
            ErrorKind::kTypeMismatch);
  EXPECT_EQ(ExecFailing(session_, "SELECT nothing FROM arts").kind(), ErrorKind::kColumnNotFound);
  EXPECT_EQ(ExecFailing(session_, "SELECT * FROM missing").kind(), ErrorKind::kNotFound);
  EXPECT_EQ(ExecFailing(session_, "SELECT * FROM `../arts`").kind(), ErrorKind::kNotFound);
}

TEST_F(Statements, WritesChangeOnlyTheMatchingRecords) {
  auto update = Exec(session_, "UPDATE `arts` SET `existencia`=?,`piezas`=? WHERE NUMART == ?",
                     {12.5, 3.0, std::string("A001")});
  EXPECT_EQ(update.rowCount, 2);
  EXPECT_EQ(
      Exec(session_, "UPDATE arts SET existencia=? WHERE numart == ?", {1.0, std::string("none")})
          .rowCount,
      0);
  // "+" on numbers adds: a counter moved under the record's lock.
  Exec(session_, "UPDATE arts SET existencia = existencia + ? WHERE numart == 'B002'", {0.5});
  auto rows =
      Exec(session_, "SELECT numart, almacen, existencia, piezas FROM arts").resultSet->rows;
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0][2], Value(12.5));
  EXPECT_EQ(rows[1][2], Value(12.5));
  EXPECT_EQ(rows[1][3], Value(std::int64_t{3}));
  EXPECT_EQ(rows[2][2], Value(1.0));
  EXPECT_EQ(rows[4][2], Value(3.5));
  EXPECT_EQ(
      Exec(session_, "SELECT SUM(existencia) FROM arts WHERE numart == ?", {std::string("A001")})
          .resultSet->rows[0][0],
      Value(25.0));
}

TEST_F(Statements, DeletedRecordsAreHiddenUnlessAsked) {
  // DELETE marks the records rather than removing them: further down, SET DELETED OFF makes the
  // same two visible again. Until then the statements that follow see 3 of the 5.
  EXPECT_EQ(Exec(session_, "DELETE FROM arts WHERE NUMART == ?", {std::string("A001")}).rowCount,
            2);
  EXPECT_EQ(count("numart == ?", {std::string("A001")}), 0);
  EXPECT_EQ(Exec(session_, "SELECT * FROM arts").resultSet->rows.size(), 3u);
  // Hidden from updates and from a second delete too.
  EXPECT_EQ(Exec(session_, "UPDATE arts SET existencia = 0 WHERE numart == 'A001'").rowCount, 0);
  EXPECT_EQ(Exec(session_, "DELETE FROM arts WHERE numart == 'A001'").rowCount, 0);
  auto sum = Exec(session_, "SELECT SUM(existencia) FROM arts WHERE numart == 'A001'");
  EXPECT_TRUE(IsNull(sum.resultSet->rows[0][0]));  // no record: no sum
  Exec(session_, "SET DELETED OFF");
  EXPECT_FALSE(session_.hideDeleted);
  EXPECT_EQ(count("numart == ?", {std::string("A001")}), 2);
  Exec(session_, "SET REPROCESS TO 30");
  EXPECT_EQ(session_.locks.retries, 30);
}

TEST_F(Statements, AnIndexGivesTheSameRecordsAsAScan) {
  std::vector<std::int64_t> scanned;
  const std::vector<Value> keys = {std::string("A001"), std::string("  A001"), std::string("B002"),
                                   std::string("Z"), std::string("\xE4\xB8\xAD")};
  // These counts are taken while no arts.cdx exists, so they come from scans and serve as the
  // reference: 2, 1, 1, 0 and 0. Taken after the index is written, they would compare the index
  // with itself. The last key is 中 in UTF-8, which no record holds.
  for (const auto& key : keys) scanned.push_back(count("numart == ?", {key}));
  const std::int64_t scannedPair =
      count("numart+almacen == ?", {std::string("A001") + std::string(16, ' ') + "02"});

  // The index is built from the records, but deliberately lists record 5 ("B002") under "A001"
  // too: a seek for A001 lands on a record whose data do not give that key, and is refused as an
  // index out of step (it could as well miss records); every other key is answered as a scan
  // answers it.
  std::vector<CdxEntry> byNumart, byPair;
  auto rows = Exec(session_, "SELECT numart, almacen FROM arts").resultSet->rows;
  for (std::uint32_t i = 0; i < rows.size(); ++i) {
    const auto& numart = std::get<std::string>(rows[i][0]);
    // Record numbers start at 1 and rows at 0. Row i is record i + 1 because no record was deleted
    // and the scan gives them in record order. The text comes back padded to the field width, so
    // both keys have the lengths the tags declare, 20 and 24.
    byNumart.push_back({numart, i + 1});
    byPair.push_back({numart + std::get<std::string>(rows[i][1]), i + 1});
  }
  byNumart.push_back({std::string("A001") + std::string(16, ' '), 5});
  ASSERT_TRUE(
      WriteCdx(folder_.path() / "arts.cdx",
               {{"NUMART", "numart", 20, ' ', kTagCompact | kTagCompound, byNumart},
                {"NUMALM", "NUMART + ALMACEN", 24, ' ', kTagCompact | kTagCompound, byPair}})
          .has_value());
  testing::FlagStructuralIndex(folder_.path() / "arts.dbf");
  EXPECT_EQ(ExecFailing(session_, "SELECT COUNT(1) FROM arts WHERE numart == ?", {keys[0]}).kind(),
            ErrorKind::kStaleIndex);
  for (std::size_t i = 1; i < keys.size(); ++i) {
    EXPECT_EQ(count("numart == ?", {keys[i]}), scanned[i]) << i;
  }
  EXPECT_EQ(count("numart+almacen == ?", {std::string("A001") + std::string(16, ' ') + "02"}),
            scannedPair);
  // A record missing from the index is not found through it: the index is trusted, as FoxPro does.
  // The connection lets the old file go first: Windows keeps the name of an open file taken.
  session_.indexes = std::make_shared<IndexCache>();
  ASSERT_TRUE(std::filesystem::remove(folder_.path() / "arts.cdx"));
  byNumart.pop_back();
  // First the false entry for record 5 went, now the first entry goes, which is record 1 under
  // A001. Record 2 stays as the one A001 the index still lists.
  byNumart.erase(byNumart.begin());
  const auto rewritten =
      WriteCdx(folder_.path() / "arts.cdx",
               {{"NUMART", "numart", 20, ' ', kTagCompact | kTagCompound, byNumart}});
  ASSERT_TRUE(rewritten.has_value()) << rewritten.error().message();
  // A scan would still count 2. The 1 shows that the answer came from the index and that nothing
  // fell back to the records.
  EXPECT_EQ(count("numart == ?", {std::string("A001")}), scanned[0] - 1);
}

TEST_F(Statements, ParametersAreDescribedByTheirColumns) {
  // Nothing is executed: the parameters are described from the parsed statement and the table's
  // fields, in the order of the ? in the text.
  auto parsed = Parse("UPDATE `arts` SET `existencia`=?, `alta`=? WHERE NUMART+ALMACEN == ?");
  ASSERT_TRUE(parsed.has_value());
  auto described = DescribeParameters(session_, *parsed);
  ASSERT_TRUE(described.has_value());
  ASSERT_EQ(described->size(), 3u);
  EXPECT_EQ((*described)[0].kind, ColumnKind::kDecimal);
  EXPECT_EQ((*described)[0].size, 12u);
  EXPECT_EQ((*described)[0].decimals, 2);
  EXPECT_EQ((*described)[1].kind, ColumnKind::kDate);
  EXPECT_EQ((*described)[2].kind, ColumnKind::kChar);
  // The ? is compared with NUMART+ALMACEN, so it gets the width of both fields together: 20 + 4 =
  // 24.
  EXPECT_EQ((*described)[2].size, 24u);
}

}  // namespace
}  // namespace qivo::dbf::sql

// The statements the MySQL applier builds for each action, before anything runs.
#include <gtest/gtest.h>

#include "location/mysql.hpp"

namespace qivo::location {
namespace {

// Wraps the action in an event, since ParseEvent takes a whole one. ASSERT macros need a function
// returning void, so a bad text is recorded with ADD_FAILURE and an empty Action is returned,
// letting the test run on and report more.
Action parseOne(const std::string& action) {
  auto event = ParseEvent("<event>" + action + "</event>");
  if (!event || event->Actions.size() != 1) {
    ADD_FAILURE() << "not one action: " << action;
    return Action{};
  }
  return event->Actions.front();
}

// Stands in for the row count of table cia, so no server is needed. When asked is given, each call
// adds one to it; the pointer is kept in the returned function, so the counter must outlive that
// function.
std::function<utils::Result<std::int64_t>()> ciaCount(std::int64_t rows, int* asked = nullptr) {
  return [rows, asked]() -> utils::Result<std::int64_t> {
    if (asked != nullptr) ++*asked;
    return rows;
  };
}

// Builds each value as a std::string, because attribute values are bound as text: existencia="12"
// is expected as "12" and not as a number.
std::vector<sql::Value> texts(std::initializer_list<const char*> values) {
  std::vector<sql::Value> out;
  for (const char* v : values) out.emplace_back(std::string(v));
  return out;
}

// A small schema for the checked plans. It has no key columns such as numart, so an action with
// keys passes only while keys are left out of the check.
dbschema::MapTables schemaMap() {
  dbschema::MapTables map;
  map["arts"]["existencia"] = {"existencia", "decimal", 14, 4, "", false};
  map["arts"]["desart"] = {"desart", "varchar", 60, 0, "", false};
  map["arts"]["fecalta"] = {"fecalta", "date", 0, 0, "", false};
  map["cfdi"]["total"] = {"total", "decimal", 14, 2, "", false};
  return map;
}

TEST(PlanAction, UpsertBindsKeysAndFieldsTwiceInPlaceholderOrder) {
  auto plan = PlanAction(
      parseOne(
          R"(<action cmd="write" tbl="arts"><dbf fld="NUMART" val="A1"></dbf>)"
          R"(<keys numart="A1" numalm="2"></keys><flds existencia="12" desart="x"></flds></action>)"),
      nullptr, ciaCount(0));
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(
      plan->query,
      "INSERT INTO `arts` SET `numart`=?,`numalm`=?,`existencia`=?,`desart`=? ON DUPLICATE KEY "
      "UPDATE `numart`=?,`numalm`=?,`existencia`=?,`desart`=?;");
  // Two keys and two fields make four values for eight placeholders. The list is bound twice in
  // the same order, keys first, so the value at position i returns at i + 4. Changing the order in
  // only one half of the statement would put values into the wrong columns.
  EXPECT_EQ(plan->params, texts({"A1", "2", "12", "x", "A1", "2", "12", "x"}));
}

TEST(PlanAction, EveryPlaceholderGetsExactlyOneValue) {
  struct Case {
    std::string action;
    std::string query;
    std::vector<sql::Value> params;
  };
  // The rows with cfdi show how far the renaming reaches. "cfdi1908" becomes "cfdi", and so does
  // "xcfdi123", although it doesn't start with that name, while "cfdi19081", one digit longer, is
  // kept. In the last row the backquote is doubled, which is how MySQL writes one inside a quoted
  // name.
  const std::vector<Case> cases = {
      // A write whose dbf names no row inserts; the row gets its keys too.
      {R"(<action cmd="write" tbl="log"><keys folio="7"></keys><flds total="3"></flds></action>)",
       "INSERT INTO `log` SET `folio`=?,`total`=?;", texts({"7", "3"})},
      {R"(<action cmd="write" tbl="log"><dbf fld="" val=""></dbf><flds total="3"></flds></action>)",
       "INSERT INTO `log` SET `total`=?;", texts({"3"})},
      // A delete is matched on its keys; fields play no part.
      {R"(<action cmd="delete" tbl="arts"><keys numart="A1"></keys><flds existencia="1"></flds></action>)",
       "DELETE FROM `arts` WHERE `numart`=?;", texts({"A1"})},
      {R"(<action cmd="delete" tbl="multialm"><keys numart="A1" numalm="2"></keys></action>)",
       "DELETE FROM `multialm` WHERE `numart`=? AND `numalm`=?;", texts({"A1", "2"})},
      // Without keys the delete names no row: the server refuses "WHERE ;".
      {R"(<action cmd="delete" tbl="arts"></action>)", "DELETE FROM `arts` WHERE ;", {}},
      // An upsert with only keys or only fields joins what there is.
      {R"(<action cmd="write" tbl="lineas"><dbf fld="NUMLIN" val="1"></dbf><keys numlin="1"></keys></action>)",
       "INSERT INTO `lineas` SET `numlin`=? ON DUPLICATE KEY UPDATE `numlin`=?;",
       texts({"1", "1"})},
      {R"(<action cmd="write" tbl="lineas"><dbf fld="NUMLIN" val="1"></dbf><flds deslin="d"></flds></action>)",
       "INSERT INTO `lineas` SET `deslin`=? ON DUPLICATE KEY UPDATE `deslin`=?;",
       texts({"d", "d"})},
      // Monthly tables live in one table; other names stay.
      {R"(<action cmd="delete" tbl="cfdi1908"><keys uuid="u"></keys></action>)",
       "DELETE FROM `cfdi` WHERE `uuid`=?;", texts({"u"})},
      {R"(<action cmd="delete" tbl="xcfdi123"><keys uuid="u"></keys></action>)",
       "DELETE FROM `cfdi` WHERE `uuid`=?;", texts({"u"})},
      {R"(<action cmd="delete" tbl="cfdi"><keys uuid="u"></keys></action>)",
       "DELETE FROM `cfdi` WHERE `uuid`=?;", texts({"u"})},
      {R"(<action cmd="delete" tbl="cfdi19081"><keys uuid="u"></keys></action>)",
       "DELETE FROM `cfdi19081` WHERE `uuid`=?;", texts({"u"})},
      // A name with a backquote stays one name.
      {R"(<action cmd="delete" tbl="a`b;DROP TABLE arts"><keys k="1"></keys></action>)",
       "DELETE FROM `a``b;DROP TABLE arts` WHERE `k`=?;", texts({"1"})},
  };
  for (const Case& c : cases) {
    // A null schema turns the column check off, so tables that schemaMap lacks, such as lineas,
    // can be planned here.
    auto plan = PlanAction(parseOne(c.action), nullptr, ciaCount(0));
    ASSERT_TRUE(plan) << c.action << ": " << plan.error().message();
    EXPECT_EQ(plan->query, c.query) << c.action;
    // Comparing the whole list catches a missing value, an extra one and a wrong order alike; with
    // the delete that has no keys the list must be empty.
    EXPECT_EQ(plan->params, c.params) << c.action;
  }
}

// For a write to cia the row count chooses the statement: 0 gives an INSERT, 1 an UPDATE. The
// UPDATE has no WHERE, so it applies to every row of the table.
TEST(PlanAction, CiaIsInsertedWhenEmptyAndUpdatedWhole) {
  const Action write =
      parseOne(R"(<action cmd="write" tbl="cia"><flds nombre="N" iva="16"></flds></action>)");
  // Shared by all four plans below: it reaches 2 after the two writes to cia and must stay there.
  int asked = 0;
  auto insert = PlanAction(write, nullptr, ciaCount(0, &asked));
  ASSERT_TRUE(insert);
  EXPECT_EQ(insert->query, "INSERT INTO `cia` SET `nombre`=?,`iva`=?;");
  auto update = PlanAction(write, nullptr, ciaCount(1, &asked));
  ASSERT_TRUE(update);
  EXPECT_EQ(update->query, "UPDATE `cia` SET `nombre`=?,`iva`=?;");
  EXPECT_EQ(update->params, texts({"N", "16"}));
  EXPECT_EQ(asked, 2);
  // Other tables and deletes never ask for the count.
  (void)PlanAction(parseOne(R"(<action cmd="delete" tbl="cia"></action>)"), nullptr,
                   ciaCount(0, &asked));
  (void)PlanAction(parseOne(R"(<action cmd="write" tbl="arts"></action>)"), nullptr,
                   ciaCount(0, &asked));
  // The two plans above are thrown away because only this count matters. If it grew, planning
  // other actions would cost a needless query.
  EXPECT_EQ(asked, 2);
}

TEST(PlanAction, SchemaCheckNamesTheMissingColumnAndNullsEmptyDates) {
  const dbschema::MapTables map = schemaMap();
  auto plan = PlanAction(
      parseOne(R"(<action cmd="write" tbl="arts"><dbf fld="NUMART" val="A1"></dbf>)"
               R"(<keys numart="A1"></keys><flds fecalta="" desart=""></flds></action>)"),
      &map, ciaCount(0));
  ASSERT_TRUE(plan) << plan.error().message();
  // The key, the date and the text are bound twice, as in any upsert. Only the empty date becomes
  // null; desart is a varchar and keeps its empty string.
  const std::vector<sql::Value> expected = {std::string("A1"), sql::Null{}, std::string(""),
                                            std::string("A1"), sql::Null{}, std::string("")};
  EXPECT_EQ(plan->params, expected);

  // Without the check an empty date goes as text.
  auto unchecked =
      PlanAction(parseOne(R"(<action cmd="write" tbl="arts"><flds fecalta=""></flds></action>)"),
                 nullptr, ciaCount(0));
  ASSERT_TRUE(unchecked);
  EXPECT_EQ(unchecked->params, texts({""}));

  // Fields are checked, keys are not; the monthly name is checked as "cfdi".
  auto missing = PlanAction(
      parseOne(
          R"(<action cmd="write" tbl="arts"><keys nokey="1"></keys><flds precio9="1"></flds></action>)"),
      &map, ciaCount(0));
  ASSERT_FALSE(missing);
  // The key nokey is missing from the schema too, yet the message names precio9, which shows that
  // only fields were looked up.
  EXPECT_EQ(missing.error().message(),
            "La columna 'precio9' de la tabla 'arts' no esta en el esquema");
  // The map has no "cfdi2001", so this passes only if the name is reduced to "cfdi" before the
  // lookup.
  EXPECT_TRUE(
      PlanAction(parseOne(R"(<action cmd="write" tbl="cfdi2001"><flds total="1"></flds></action>)"),
                 &map, ciaCount(0)));
  auto noTable =
      PlanAction(parseOne(R"(<action cmd="write" tbl="otra"><flds a="1"></flds></action>)"), &map,
                 ciaCount(0));
  ASSERT_FALSE(noTable);
  // A missing table has its own message; it isn't reported as the missing column 'a'.
  EXPECT_EQ(noTable.error().message(), "La tabla 'otra' no esta en el esquema");
}

TEST(PlanAction, CommandsAreCaseSensitive) {
  // Two of these differ from accepted commands only in case. "update" is refused as well, although
  // a write to cia can itself produce an UPDATE statement. The empty command shows that the
  // message quotes whatever was given.
  for (const char* command : {"Write", "DELETE", "update", ""}) {
    auto plan =
        PlanAction(parseOne(std::string("<action cmd=\"") + command + "\" tbl=\"arts\"></action>"),
                   nullptr, ciaCount(0));
    ASSERT_FALSE(plan) << command;
    EXPECT_EQ(plan.error().message(),
              std::string("El tipo de comando '") + command + "' No esta comtemplado");
  }
}

}  // namespace
}  // namespace qivo::location

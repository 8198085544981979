// The statements the DBF applier builds for each action, before anything runs.
#include "side_testing.hpp"

namespace qivo::location {
namespace {

using testing::ParseOne;
using testing::Side;

// Stands in for the existence query that a plan may need: the callback gives the same fixed answer
// each time. It captures the pointer by value, so the counter it points to must outlive the
// callback; here it is a local of the loop that makes the call.
std::function<utils::Result<bool>()> rowExists(bool exists, int* asked = nullptr) {
  return [exists, asked]() -> utils::Result<bool> {
    // The counter is optional, and null means the calls are not counted.
    if (asked != nullptr) ++*asked;
    return exists;
  };
}

// Joins the described values in binding order, so one string comparison covers number, order and
// kind: text is quoted and numbers are not, as in "A1", 1. The separator depends on what is
// already in the output, which works because even an empty text is described as a pair of quotes.
std::string describe(const std::vector<DbfValue>& values) {
  std::string out;
  for (const auto& v : values) out += (out.empty() ? "" : ", ") + sql::Describe(v);
  return out;
}

// Plans each action against a fixed answer about the row, then compares the statement text, the
// bound values and how often the row was looked up. The placeholders are positional, so the order
// of the values matters as much as the values themselves: an update binds its SET values first and
// the WHERE value last, an insert binds keys before fields.
TEST(DbfPlanAction, StatementFormsByCommandTableAndRow) {
  struct Case {
    std::string name;
    std::string action;
    // What the callback answers if asked. Some cases give the answer that would mislead: the
    // append with an empty dbf says true and still expects an INSERT, and cia says false and still
    // expects an UPDATE.
    bool exists;
    std::string query;   // empty: nothing to run
    std::string params;  // the values described, in order
    // Exact number of calls to the callback, so both a needless lookup and a repeated one fail the
    // case.
    int existenceChecks;
  };
  // Shared by the first two cases, so only the answer about the row differs between them. The key
  // A1 is bound padded on the left to 20 characters, and the empty fecalta becomes the empty date
  // 1899-12-30.
  const std::string arts =
      R"(<action cmd="write" tbl="arts"><dbf fld="NUMART" val="A1"></dbf><keys numart="A1"></keys>)"
      R"(<flds existencia="7" fecalta=""></flds></action>)";
  // The key column never appears in the SET list of the first case, yet it leads the column list
  // of the second. The same value thus moves from last place, bound to WHERE, to first place,
  // bound to the key column.
  const std::vector<Case> cases = {
      {"the row exists: its fields are updated, its keys stay", arts, true,
       "UPDATE `arts` SET `existencia`=?,`fecalta`=? WHERE NUMART == ?",
       R"(7, "{d '1899-12-30'}", "                  A1")", 1},
      {"the row is missing: keys and fields are inserted", arts, false,
       "INSERT INTO `arts` (`numart`,`existencia`,`fecalta`) VALUES (?,?,?)",
       R"("                  A1", 7, "{d '1899-12-30'}")", 1},
      {"cia: every row updated, never an insert, no existence check",
       R"(<action cmd="write" tbl="cia"><dbf fld="RFC" val="X"></dbf><keys nombre="k"></keys>)"
       R"(<flds nombre="Mi empresa"></flds></action>)",
       false, "UPDATE `cia` SET `nombre`=?", R"("Mi empresa")", 0},
      {"an empty dbf always appends its fields; the keys are neither columns nor values",
       R"(<action cmd="write" tbl="multialm"><dbf fld="" val=""></dbf><keys numart="A1"></keys>)"
       R"(<flds numalm="1" existencia="2.5"></flds></action>)",
       true, "INSERT INTO `multialm` (`numalm`,`existencia`) VALUES (?,?)", R"("    1", 2.5)", 0},
      {"no dbf element counts as an empty one",
       R"(<action cmd="write" tbl="multialm"><flds numart="A1" existencia="1"></flds></action>)",
       true, "INSERT INTO `multialm` (`numart`,`existencia`) VALUES (?,?)", R"("A1", 1)", 0},
      {"a missing row of an action without keys: no stray comma",
       R"(<action cmd="write" tbl="arts"><dbf fld="NUMART" val="A1"></dbf>)"
       R"(<flds numart="A1" desart="d"></flds></action>)",
       false, "INSERT INTO `arts` (`numart`,`desart`) VALUES (?,?)",
       R"("                  A1", "d")", 1},
      {"an existing row and no fields: nothing to change",
       R"(<action cmd="write" tbl="arts"><dbf fld="NUMART" val="A1"></dbf><keys numart="A1"></keys></action>)",
       true, "", "", 1},
      {"a two-column expression is compared with the value as sent",
       R"(<action cmd="write" tbl="multialm"><dbf fld="NUMART+NUMALM" val="A1                    1"></dbf>)"
       R"(<keys numart="A1" numalm="1"></keys><flds existencia="3"></flds></action>)",
       true, "UPDATE `multialm` SET `existencia`=? WHERE NUMART+NUMALM == ?",
       R"(3, "A1                    1")", 1},
      {"a monthly table keeps its own name and its own columns",
       R"(<action cmd="write" tbl="cfdi1908"><flds total="10.5"></flds></action>)", false,
       "INSERT INTO `cfdi1908` (`total`) VALUES (?)", "10.5", 0},
      {"a delete binds only the expression's value",
       R"(<action cmd="delete" tbl="arts"><dbf fld="NUMART" val="A1"></dbf><keys numart="A1"></keys>)"
       R"(<flds existencia="1"></flds></action>)",
       true, "DELETE FROM arts WHERE NUMART == ?", R"("                  A1")", 0},
      {"promo compares a number",
       R"(<action cmd="delete" tbl="promo"><dbf fld="NUMPROMO" val="12"></dbf></action>)", true,
       "DELETE FROM promo WHERE NUMPROMO == ?", "12", 0},
  };
  // Declared before the side, so it is destroyed after it.
  const testing::InLogFolder logs;
  const DbfSide side = Side();
  for (const auto& c : cases) {
    // Starts from zero for each case, since the expected counts are per action.
    int asked = 0;
    auto plan = side.PlanAction(ParseOne(c.action), rowExists(c.exists, &asked));
    // Has to stop the test, because the lines below dereference the plan.
    ASSERT_TRUE(plan.has_value()) << c.name << ": " << plan.error().message();
    // There are two layers here: the outer result says whether planning succeeded, and the inner
    // value may still be empty when there is nothing to run. An empty plan is compared as an empty
    // string, which is how the cases write it.
    EXPECT_EQ(*plan ? (*plan)->query : "", c.query) << c.name;
    EXPECT_EQ(*plan ? describe((*plan)->params) : "", c.params) << c.name;
    EXPECT_EQ(asked, c.existenceChecks) << c.name;
  }
}

// Each action must fail while it is being planned, with exactly the message given. The messages
// quote the offending text as it was sent, so a change in wording or in quoting shows up here.
TEST(DbfPlanAction, RefusalsBeforeAnyStatement) {
  struct Case {
    std::string action;
    std::string error;
  };
  // Commands are matched with their case, so Write is as unknown as update. The case with only a
  // dbf element has no column to insert because the expression alone supplies none.
  const std::vector<Case> cases = {
      // A value that does not convert fails even a delete, which does not bind it.
      {R"(<action cmd="delete" tbl="arts"><dbf fld="NUMART" val="A1"></dbf><flds existencia="x"></flds></action>)",
       R"(strconv.ParseFloat: parsing "x": invalid syntax)"},
      {R"(<action cmd="write" tbl="arts"><keys marca="m"></keys></action>)",
       "La columna 'marca' de la tabla 'arts' no esta en el esquema"},
      // Other commands are not skipped: the event fails.
      {R"(<action cmd="Write" tbl="arts"><flds desart="d"></flds></action>)",
       "El tipo de comando 'Write' No esta comtemplado"},
      {R"(<action cmd="update" tbl="arts"></action>)",
       "El tipo de comando 'update' No esta comtemplado"},
      // An insert with no column at all.
      {R"(<action cmd="write" tbl="arts"></action>)",
       "La accion de escritura en la tabla 'arts' no tiene columnas que escribir"},
      {R"(<action cmd="write" tbl="arts"><dbf fld="NUMART" val="A1"></dbf></action>)",
       "La accion de escritura en la tabla 'arts' no tiene columnas que escribir"},
      // Names that would change the statement.
      {R"(<action cmd="delete" tbl="arts WHERE 1=1 OR numart"><dbf fld="NUMART" val="A1"></dbf></action>)",
       "El nombre de tabla 'arts WHERE 1=1 OR numart' no es valido para las tablas DBF: solo se "
       "aceptan letras, digitos y guion bajo"},
      {R"(<action cmd="write" tbl="../otra/arts"><flds desart="d"></flds></action>)",
       "El nombre de tabla '../otra/arts' no es valido para las tablas DBF: solo se aceptan "
       "letras, digitos y guion bajo"},
      {R"(<action cmd="delete" tbl="arts"><dbf fld="NUMART OR .T. OR NUMART" val="A1"></dbf></action>)",
       "La expresion dbf 'NUMART OR .T. OR NUMART' de la tabla 'arts' no es valida: solo se "
       "aceptan nombres de columna (letras, digitos y guion bajo) unidos por '+'"},
      {R"(<action cmd="write" tbl="arts"><dbf fld="NUMART)+(1" val="A1"></dbf><flds desart="d"></flds></action>)",
       "La expresion dbf 'NUMART)+(1' de la tabla 'arts' no es valida: solo se aceptan nombres "
       "de columna (letras, digitos y guion bajo) unidos por '+'"},
      // A value without an expression names no row that can be found.
      {R"(<action cmd="delete" tbl="arts"><dbf fld="" val="A1"></dbf></action>)",
       "La expresion dbf '' de la tabla 'arts' no es valida: solo se aceptan nombres de columna "
       "(letras, digitos y guion bajo) unidos por '+'"},
      {R"(<action cmd="delete" tbl="arts"></action>)",
       "La expresion dbf '' de la tabla 'arts' no es valida: solo se aceptan nombres de columna "
       "(letras, digitos y guion bajo) unidos por '+'"},
  };
  const testing::InLogFolder logs;
  const DbfSide side = Side();
  for (const auto& c : cases) {
    int asked = 0;
    // Answering that the row is missing sends a write with an expression down the insert path,
    // where having no columns is an error. With an existing row, an action without fields gives an
    // empty plan instead, as the test above expects.
    auto plan = side.PlanAction(ParseOne(c.action), rowExists(false, &asked));
    ASSERT_FALSE(plan.has_value()) << c.action;
    EXPECT_EQ(plan.error().message(), c.error) << c.action;
    // The shortened word matches both valido, used for table names, and valida, used for
    // expressions. Those refusals must come before the row is looked up, because the lookup would
    // already use the bad name. The other refusals are left free to come after it.
    if (c.error.find("no es valid") != std::string::npos) {
      EXPECT_EQ(asked, 0) << c.action;
    }
  }
  // The existence check's own failure is the action's.
  auto failed = side.PlanAction(
      ParseOne(
          R"(<action cmd="write" tbl="arts"><dbf fld="NUMART" val="A1"></dbf><flds desart="d"></flds></action>)"),
      []() -> utils::Result<bool> { return utils::Error("tabla ocupada"); });
  // The callback's message must arrive unchanged, with no statement planned in its place.
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "tabla ocupada");
}

// Checks the fragments from which the statements are put together, separately from the choice
// between update and insert.
TEST(DbfPlanAction, KeysAndFieldsPieces) {
  const testing::InLogFolder logs;
  const DbfSide side = Side();
  // The column numart is in both keys and flds with different values. Each piece keeps its own, so
  // nothing is merged or dropped at this stage.
  const Action action =
      ParseOne(R"(<action cmd="write" tbl="multialm"><keys numart="A" numalm="2"></keys>)"
               R"(<flds existencia="1" numart="B"></flds></action>)");
  auto keys = side.getKeys(action);
  ASSERT_TRUE(keys.has_value());
  // Columns, placeholders and values follow the order of the attributes in the action, which keeps
  // the three lists in step.
  EXPECT_EQ(keys->keysColumns, "`numart`,`numalm`");
  EXPECT_EQ(keys->keysVals, "?,?");
  // Padding depends on the table as well as the column: numalm is filled to five characters here,
  // while numart of multialm stays as sent, unlike numart of arts.
  EXPECT_EQ(describe(keys->keysParams), R"("A", "    2")");
  auto flds = side.getFlds(action);
  ASSERT_TRUE(flds.has_value());
  // The leading comma lets these lists follow the key lists directly in an insert. When there are
  // no keys it has to go, which the case about the stray comma covers.
  EXPECT_EQ(flds->fldsColumns, ",`existencia`,`numart`");
  EXPECT_EQ(flds->fldsVals, ",?,?");
  // The SET list stands alone in an update, so it has no leading comma.
  EXPECT_EQ(flds->fldsSet, "`existencia`=?,`numart`=?");
  EXPECT_EQ(describe(flds->fldsParams), R"(1, "B")");
  auto none = side.getFlds(ParseOne(R"(<action cmd="write" tbl="arts"><flds></flds></action>)"));
  ASSERT_TRUE(none.has_value());
  // Joining the three pieces checks them at once: the result is empty only if each is, so no lone
  // comma is left behind.
  EXPECT_EQ(none->fldsColumns + none->fldsVals + none->fldsSet, "");
}

}  // namespace
}  // namespace qivo::location

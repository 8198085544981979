/*
 * Exercises the path from schema JSON to the map of tables and columns. ParseSchema turns one
 * document into tables with columns and indexes, or into an error that names the place of the bad
 * value. LoadMap takes several documents in order and fills a MapTables, keyed by table name and
 * then by field name. Its tests cover how later documents override earlier ones, how the monthly
 * tables copy the columns of cfdi, and what the map holds when loading fails. The last test runs
 * on the schema files kept in the source tree.
 */
#include "dbschema/dbschema.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbschema/cfditable.hpp"
#include "support/temp_folder.hpp"

namespace qivo::dbschema {
namespace {

// One table object without a trailing comma, so that tests can join it to others. LoadMap fails
// when no document brings a cfdi table, so the tests that expect success include it.
const std::string kCfdi = R"({"name":"cfdi","columns":[{"field":"uuid","type":"char","len":36},)"
                          R"({"field":"total","type":"decimal","len":14,"dec":2}]})";

// Wraps table objects in a schema document; the caller writes the commas between them.
std::string Document(const std::string& tables) { return R"({"tables":[)" + tables + "]}"; }

TEST(ParseSchema, ReadsEveryMemberWithoutRegardToCase) {
  auto schema = ParseSchema(
      R"({"Tables":[{"NAME":"arts","Columns":[{"Field":"numart","TYPE":"char","Len":20,)"
      R"("extra":"NOT NULL","RAlign":true,"unknown":[1,2]},{"field":"existencia","type":"decimal",)"
      R"("len":14,"dec":4,"ralign":null}],"indexes":[{"name":"primary","flds":"numart"},)"
      R"({"Name":"idx","FLDS":"a,b"}]},{"name":"empty"}],"comment":"x"})");
  ASSERT_TRUE(schema.has_value()) << schema.error().message();
  ASSERT_EQ(schema->Tables.size(), 2u);
  const Table& arts = schema->Tables[0];
  EXPECT_EQ(arts.Name, "arts");
  ASSERT_EQ(arts.Columns.size(), 2u);
  // The missing dec reads as 0, and the member called unknown is skipped even though its value is
  // a list.
  EXPECT_EQ(arts.Columns[0], (Column{"numart", "char", 20, 0, "NOT NULL", true}));
  // A null ralign reads as false, not as an error.
  EXPECT_EQ(arts.Columns[1], (Column{"existencia", "decimal", 14, 4, "", false}));
  ASSERT_EQ(arts.Indexes.size(), 2u);
  EXPECT_EQ(arts.Indexes[0], (Index{"primary", "numart"}));
  EXPECT_EQ(arts.Indexes[1], (Index{"idx", "a,b"}));
  EXPECT_EQ(schema->Tables[1].Name, "empty");
  EXPECT_TRUE(schema->Tables[1].Columns.empty());
}

TEST(ParseSchema, RefusesValuesOfTheWrongKind) {
  // Messages give the path to the value, with list positions counted from 0. A length must be
  // written as an integer: 10.0 is refused though it is whole, and 2147483648 is one more than a
  // signed 32-bit integer holds.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"",
       "json: parse error at line 1, column 1: syntax error while parsing value - "
       "unexpected end of input; expected '[', '{', or a literal"},
      {"[]", "json: el esquema: se espera un objeto, se encontro array"},
      {R"({"tables":{}})", "json: tables: se espera una lista, se encontro object"},
      {R"({"tables":[1]})", "json: tables[0]: se espera un objeto, se encontro el numero 1"},
      {R"({"tables":[{"name":7}]})",
       "json: tables[0].name: se espera un texto, se encontro el numero 7"},
      {R"({"tables":[{"name":"t","columns":[{"field":"a","len":"10"}]}]})",
       "json: tables[0].columns[0].len: se espera un entero de 32 bits, se encontro string"},
      {R"({"tables":[{"name":"t","columns":[{"field":"a","len":10.5}]}]})",
       "json: tables[0].columns[0].len: se espera un entero de 32 bits, se encontro el numero "
       "10.5"},
      {R"({"tables":[{"name":"t","columns":[{"field":"a","dec":10.0}]}]})",
       "json: tables[0].columns[0].dec: se espera un entero de 32 bits, se encontro el numero "
       "10.0"},
      {R"({"tables":[{"name":"t","columns":[{"field":"a","len":2147483648}]}]})",
       "json: tables[0].columns[0].len: se espera un entero de 32 bits, se encontro el numero "
       "2147483648"},
      {R"({"tables":[{"name":"t","columns":[{"field":"a","ralign":"true"}]}]})",
       "json: tables[0].columns[0].ralign: se espera true o false, se encontro string"},
      {R"({"tables":[{"name":"t","indexes":[{"name":"p","flds":["a"]}]}]})",
       "json: tables[0].indexes[0].flds: se espera un texto, se encontro array"},
  };
  for (const auto& [document, message] : cases) {
    auto schema = ParseSchema(document);
    ASSERT_FALSE(schema.has_value()) << document;
    EXPECT_EQ(schema.error().message(), message) << document;
  }
  // Negative sizes and null are values of the right kind.
  EXPECT_TRUE(ParseSchema(R"({"tables":[{"columns":[{"len":-1}]}]})").has_value());
  // A document that is just null passes, while the empty list in the cases above is refused.
  EXPECT_TRUE(ParseSchema("null").has_value());
}

TEST(LoadMap, MergesDocumentsWithTheLaterOneWinning) {
  const std::string base = Document(
      R"({"name":"arts","columns":[{"field":"numart","type":"char","len":20},)"
      R"({"field":"desart","type":"varchar","len":60},{"field":"desart","type":"varchar","len":70}]},)"
      R"({"name":"vacia","columns":[],"indexes":[{"name":"primary","flds":"x"}]},)" +
      kCfdi);
  const std::string custom = Document(
      R"({"name":"arts","columns":[{"field":"desart","type":"varchar","len":80},)"
      R"({"field":"marca","type":"varchar","len":30}]},{"name":"Arts","columns":[{"field":"x","type":"int"}]})");
  MapTables map;
  ASSERT_TRUE(LoadMap({base, custom}, map).has_value());
  ASSERT_TRUE(map.contains("arts"));
  const ColumnMap& arts = map.at("arts");
  // numart comes from base, marca from custom and desart from both. Columns merge by field name,
  // so custom adds to arts instead of replacing the whole table.
  EXPECT_EQ(arts.size(), 3u);
  EXPECT_EQ(arts.at("numart").Len, 20);
  EXPECT_EQ(arts.at("desart").Len, 80);  // custom wins over base, which kept its later entry
  EXPECT_EQ(arts.at("marca").Type, "varchar");
  EXPECT_FALSE(map.contains("vacia"));   // no columns, no entry
  EXPECT_EQ(map.at("Arts").size(), 1u);  // table names are case-sensitive
}

TEST(LoadMap, MonthlyTablesTakeTheColumnsOfCfdi) {
  // cfdi1709 defined explicitly is replaced, cfdi0012 (outside the list) stays.
  const std::string base =
      Document(kCfdi + R"(,{"name":"cfdi1709","columns":[{"field":"otro","type":"int"}]},)" +
               R"({"name":"cfdi0012","columns":[{"field":"otro","type":"int"}]})");
  MapTables map;
  ASSERT_TRUE(LoadMap({base}, map).has_value());
  // The list follows the clock, so the test asks for it instead of fixing a count. cfdi1709 is in
  // it when the clock stands at August 2017 or later.
  const std::vector<std::string> months = GenerateDates();
  for (const std::string& month : months) {
    ASSERT_TRUE(map.contains("cfdi" + month)) << month;
    EXPECT_EQ(map.at("cfdi" + month), map.at("cfdi")) << month;
  }
  EXPECT_FALSE(map.at("cfdi1709").contains("otro"));
  EXPECT_TRUE(map.at("cfdi0012").contains("otro"));
  // Beyond the months only cfdi and cfdi0012 remain, since cfdi1709 is itself one of the months: a
  // list of 33 months gives 35 tables.
  EXPECT_EQ(map.size(), months.size() + 2);
}

TEST(LoadMap, ReportsMissingCfdiAndParseErrorsWithThePartialMap) {
  testing::TempFolder folder;
  testing::WorkingFolder cwd(folder.path());
  MapTables map;
  // An empty list of documents fails with the same message as documents that lack cfdi.
  auto none = LoadMap({}, map);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "La tabla de cfdi no se encuentra en el esquema");

  const std::string arts =
      Document(R"({"name":"arts","columns":[{"field":"numart","type":"char"}]})");
  auto noCfdi = LoadMap({arts}, map);
  ASSERT_FALSE(noCfdi.has_value());
  EXPECT_EQ(noCfdi.error().message(), "La tabla de cfdi no se encuentra en el esquema");
  EXPECT_TRUE(map.contains("arts"));  // complete otherwise

  // The broken text sits between two good documents. Loading stops there, so the cfdi table of the
  // third never reaches the map.
  auto broken = LoadMap({arts, "{\"tables\": [", Document(kCfdi)}, map);
  ASSERT_FALSE(broken.has_value());
  // Only the start is compared, because what follows depends on the position and wording of the
  // parse error.
  EXPECT_TRUE(broken.error().message().starts_with("json: parse error"))
      << broken.error().message();
  EXPECT_TRUE(map.contains("arts"));  // what the first document built
  EXPECT_FALSE(map.contains("cfdi"));
}

TEST(LoadMap, ShippedSchemasFormAMapWithTheTablesTheAgentNeeds) {
  // QIVO_SOURCE_DIR has to be a string literal, as it is joined to the path at compile time.
  const std::string data = QIVO_SOURCE_DIR "/tools/trelvos-sim/data/";
  MapTables map;
  auto loaded = LoadMap(
      {testing::ReadFile(data + "esquemaqivo.json"), testing::ReadFile(data + "custom.json")}, map);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  for (const char* table :
       {"eventosv2", "arts", "multialm", "cia", "cfdi", "clientes", "ventas", "promociones"}) {
    EXPECT_TRUE(map.contains(table)) << table;
  }
  // The values from here on come from the shipped files, so changing eventosv2, desart, numalm or
  // existencia there can call for a change here.
  EXPECT_EQ(map.at("eventosv2").size(), 4u);
  EXPECT_EQ(map.at("arts").at("desart").Len, 80);  // widened by the custom document
  EXPECT_TRUE(map.at("multialm").at("numalm").Ralign);
  EXPECT_EQ(map.at("arts").at("existencia").Type, "decimal");
}

}  // namespace
}  // namespace qivo::dbschema

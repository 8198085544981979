// Bringing a database up to schema documents, against the test MariaDB server.
#include <gtest/gtest.h>

#include <algorithm>

#include "dbschema/mysql_schema.hpp"
#include "sql/mysql/db_mysql.hpp"
#include "support/temp_folder.hpp"
#include "test_database.hpp"

namespace qivo::testing {
namespace {

// Gives each test a database name of its own. The tests apply documents through schema_ and look
// at the outcome through admin_, a separate pool, so what they check is the server's state and not
// what Schema reports.
class SchemaTest : public ::testing::Test {
 protected:
  SchemaTest() : server_(TestMariaDb()), name_(UniqueDatabaseName("schema")) {}
  ~SchemaTest() override {
    // admin_ is still null when SetUp stopped before opening the pool, and then there is no
    // connection to drop the database with. The members are destroyed after this body, so the pool
    // is still usable here.
    if (admin_ != nullptr) (void)admin_->Exec("DROP DATABASE IF EXISTS `" + name_ + "`");
  }

  void SetUp() override {
    // A fatal failure here leaves SetUp at once, so no pool is opened on name_ unless the
    // credentials were accepted.
    ASSERT_TRUE(schema_.SetCredentials(
        {server_.host, server_.port, server_.user, server_.password, name_}));
    db_ = std::make_unique<Database>(server_, name_);
    // Shares ownership of the pool with db_, so it stays alive until both have let go of it.
    admin_ = db_->pool;
  }

  struct Database {
    // A constructor has no result to return, so a failed open is thrown and fails the test from
    // SetUp.
    Database(const MariaDbServer& s, const std::string& name) {
      auto opened = mysql::OpenMYSQL(s.user, s.password, s.host, s.port, name);
      if (!opened) throw std::runtime_error(opened.error().message());
      pool = *opened;
    }
    std::shared_ptr<sql::Pool> pool;
  };

  // The server answers with the table name in column 0 and the CREATE statement in column 1. On
  // failure the result is an empty text, so searches in it fail too, after the error has been
  // reported.
  std::string showCreate(const std::string& table) {
    auto row = admin_->QueryRow("SHOW CREATE TABLE `" + table + "`");
    EXPECT_TRUE(row) << (row ? "" : row.error().message());
    return row ? std::get<std::string>((*row)[1]) : "";
  }
  // Keeps the order in which the server lists the tables, and the tests compare against that
  // order.
  std::vector<std::string> tables() {
    std::vector<std::string> out;
    auto rows = admin_->Query("SHOW TABLES");
    EXPECT_TRUE(rows);
    while (rows && *rows->Next()) out.push_back(std::get<std::string>(rows->Values()[0]));
    return out;
  }

  MariaDbServer server_;
  std::string name_;
  dbschema::Schema schema_;
  std::unique_ptr<Database> db_;
  std::shared_ptr<sql::Pool> admin_;
};

// The common starting point. Types come with len and dec, with len alone or with neither, so each
// way of building a type clause occurs. The later tests apply narrower and wider versions of these
// columns on top of it.
constexpr const char* kBase = R"({"tables":[
  {"name":"arts","columns":[
     {"field":"numart","type":"char","len":20,"extra":"NOT NULL"},
     {"field":"desart","type":"varchar","len":60,"extra":"NOT NULL DEFAULT ''"},
     {"field":"precio","type":"decimal","len":12,"dec":2,"extra":"NOT NULL DEFAULT '0.00'"},
     {"field":"stock","type":"decimal","len":10,"dec":4},
     {"field":"costo","type":"decimal","len":10,"dec":2},
     {"field":"margen","type":"decimal","len":10,"dec":2},
     {"field":"iva","type":"tinyint","extra":"NOT NULL DEFAULT '1'"},
     {"field":"activo","type":"boolean"},
     {"field":"alta","type":"date"},
     {"field":"notas","type":"longtext"},
     {"field":"veces","type":"int"}],
   "indexes":[{"name":"primary","flds":"numart"},{"name":"idx_desart","flds":"desart,numart"}]},
  {"name":"eventosv2","columns":[
     {"field":"id","type":"bigint","extra":"NOT NULL AUTO_INCREMENT"},
     {"field":"xml","type":"longtext","extra":"NOT NULL"},
     {"field":"processed","type":"tinyint","extra":"NOT NULL DEFAULT '0'"},
     {"field":"sent","type":"tinyint","extra":"NOT NULL DEFAULT '0'"}],
   "indexes":[{"name":"primary","flds":"id"}]}]})";

TEST_F(SchemaTest, CreatesTheDatabaseAndTablesWithEveryTypeClause) {
  ASSERT_TRUE(schema_.Exec(kBase));
  EXPECT_EQ(tables(), (std::vector<std::string>{"arts", "eventosv2"}));
  const std::string arts = showCreate("arts");
  // The parts are written as the server prints them, not as the document states them: boolean
  // comes back as tinyint(1), int as int(11), and the quoted defaults of numeric columns without
  // quotes.
  for (const char* part :
       {"`numart` char(20) NOT NULL", "`desart` varchar(60) NOT NULL DEFAULT ''",
        "`precio` decimal(12,2) NOT NULL DEFAULT 0.00", "`stock` decimal(10,4)",
        "`iva` tinyint(4) NOT NULL DEFAULT 1", "`activo` tinyint(1)", "`alta` date",
        "`notas` longtext", "`veces` int(11)", "PRIMARY KEY (`numart`)",
        "KEY `idx_desart` (`desart`,`numart`)", "ENGINE=InnoDB", "CHARSET=utf8"}) {
    EXPECT_NE(arts.find(part), std::string::npos) << part << " in\n" << arts;
  }
}

TEST_F(SchemaTest, WidensButNeverNarrowsAndAddsColumnsAndIndexes) {
  ASSERT_TRUE(schema_.Exec(kBase));
  // Names only some of the columns of arts. The primary index is spelled with a capital here and
  // must still be taken for the existing key, since a table cannot have a second one.
  ASSERT_TRUE(schema_.Exec(R"({"tables":[{"name":"arts","columns":[
     {"field":"numart","type":"char","len":10,"extra":"NOT NULL"},
     {"field":"desart","type":"varchar","len":80,"extra":"NOT NULL DEFAULT ''"},
     {"field":"precio","type":"decimal","len":14,"dec":1,"extra":"NOT NULL DEFAULT '0.00'"},
     {"field":"stock","type":"decimal","len":8,"dec":6},
     {"field":"costo","type":"decimal","len":10,"dec":4},
     {"field":"margen","type":"decimal","len":6,"dec":1},
     {"field":"veces","type":"varchar","len":5},
     {"field":"marca","type":"varchar","len":30}],
   "indexes":[{"name":"Primary","flds":"numart"},{"name":"idx_marca","flds":"marca"}]}]})"));
  const std::string arts = showCreate("arts");
  for (const char* part :
       {"`numart` char(20) NOT NULL",                // not narrowed
        "`desart` varchar(80) NOT NULL DEFAULT ''",  // widened
        // A decimal keeps the larger integer part and the larger scale of both types.
        "`precio` decimal(15,2) NOT NULL",  // (12,2) and (14,1): 13 integer digits, 2 decimals
        "`stock` decimal(12,6)",            // (10,4) and (8,6): 6 integer digits, 6 decimals
        "`costo` decimal(12,4)",            // (10,2) and (10,4): 8 integer digits, 4 decimals
        "`margen` decimal(10,2)",           // (10,2) and (6,1): unchanged
        "`veces` varchar(5)",               // another type has length 0
        "`marca` varchar(30)", "KEY `idx_marca` (`marca`)", "PRIMARY KEY (`numart`)"}) {
    EXPECT_NE(arts.find(part), std::string::npos) << part << " in\n" << arts;
  }

  // A second run of the same documents changes nothing.
  const std::string before = showCreate("arts") + showCreate("eventosv2");
  // kBase now asks for less than the table has, such as desart at 60 against 80. It also declares
  // veces as int without a length, and the varchar(5) stays.
  ASSERT_TRUE(schema_.Exec(kBase));
  EXPECT_EQ(showCreate("arts") + showCreate("eventosv2"), before);
}

TEST_F(SchemaTest, ExistingTablesAreExaminedWhateverTheServerListsBeyondTheBasics) {
  // An unsigned decimal and the index listing's extra columns (MariaDB lists "Ignored") must not
  // stop the columns and indexes of an existing table from being brought up.
  ASSERT_TRUE(admin_->Exec(
      "CREATE TABLE precios (numart CHAR(20) NOT NULL, precio DECIMAL(12,2) UNSIGNED)"));
  // The table has no key yet, so this run must widen precio, add lista, and create both the
  // primary key and an index on the column just added.
  ASSERT_TRUE(schema_.Exec(R"({"tables":[{"name":"precios","columns":[
     {"field":"precio","type":"decimal","len":14,"dec":2},
     {"field":"lista","type":"int"}],
   "indexes":[{"name":"primary","flds":"numart"},{"name":"idx_lista","flds":"lista"}]}]})"));
  const std::string precios = showCreate("precios");
  // The search is for parts of the text, so the first one matches whether or not UNSIGNED follows
  // the type.
  for (const char* part : {"`precio` decimal(14,2)", "`lista` int(11)", "PRIMARY KEY (`numart`)",
                           "KEY `idx_lista` (`lista`)"}) {
    EXPECT_NE(precios.find(part), std::string::npos) << part << " in\n" << precios;
  }
}

// In a LIKE pattern the underscore stands for any one character, so a lookup by pattern would find
// multiXalm and never create multi_alm.
TEST_F(SchemaTest, ATableIsFoundByItsExactName) {
  // "multi_alm" must not be taken for the existing "multiXalm".
  ASSERT_TRUE(admin_->Exec("CREATE TABLE multiXalm (a INT)"));
  ASSERT_TRUE(
      schema_.Exec(R"({"tables":[{"name":"multi_alm","columns":[{"field":"a","type":"int"}]}]})"));
  EXPECT_EQ(tables(), (std::vector<std::string>{"multiXalm", "multi_alm"}));
}

TEST_F(SchemaTest, AHostileNameDoesNothingButNameATable) {
  ASSERT_TRUE(schema_.Exec(kBase));
  // The row is a witness: if arts were dropped and made again, the count at the end would be 0
  // instead of 1.
  ASSERT_TRUE(admin_->Exec("INSERT INTO arts (numart) VALUES ('A1')"));
  // The same characters as the name in the document below, so finding it in the list proves that
  // the backtick, quotes and semicolon were all kept as part of one name.
  const std::string hostile = R"(x`; DROP TABLE arts; -- ' OR '1'='1)";
  auto applied = schema_.Exec(
      R"({"tables":[{"name":"x`; DROP TABLE arts; -- ' OR '1'='1","columns":[{"field":"a`b","type":"int"}]},)"
      R"({"name":"arts' OR '1'='1","columns":[{"field":"c","type":"int"}]}]})");
  ASSERT_TRUE(applied) << applied.error().message();
  auto names = tables();
  EXPECT_NE(std::find(names.begin(), names.end(), hostile), names.end());
  // The quote in this name would end a string literal. A lookup that let it through would match
  // every table, and this one would then not be created.
  EXPECT_NE(std::find(names.begin(), names.end(), "arts' OR '1'='1"), names.end());
  auto count = admin_->QueryRow("SELECT COUNT(*) FROM arts");
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ((*count)[0], sql::Value(std::int64_t{1}));
}

TEST_F(SchemaTest, FailuresOfNewTablesAndDocumentsAreReturned) {
  auto bad =
      schema_.Exec(R"({"tables":[{"name":"t","columns":[{"field":"a","type":"nosuchtype"}]}]})");
  ASSERT_FALSE(bad);
  // rfind with position 0 only looks at the start of the text, so this requires the message to
  // begin with the server's error number.
  EXPECT_EQ(bad.error().message().rfind("Error ", 0), 0u) << bad.error().message();
  EXPECT_FALSE(schema_.Exec("{not json"));
  // Later tables of a failed document are not applied; earlier ones stay.
  auto stopped = schema_.Exec(R"({"tables":[{"name":"uno","columns":[{"field":"a","type":"int"}]},)"
                              R"({"name":"dos","columns":[{"field":"a","type":"nosuchtype"}]},)"
                              R"({"name":"tres","columns":[{"field":"a","type":"int"}]}]})");
  ASSERT_FALSE(stopped);
  // dos fails on its type, so tres is never reached. The table t from the first document is absent
  // as well.
  EXPECT_EQ(tables(), (std::vector<std::string>{"uno"}));
}

// Uses no fixture, because SetUp there needs a server that answers. 2002 is a code of the client
// library for a connection that could not be made, so it comes without any server.
TEST(SchemaCredentials, AnUnreachableServerIsAnError) {
  const MariaDbServer server = TestMariaDb();
  dbschema::Schema schema;
  auto set = schema.SetCredentials(
      {"127.0.0.1", std::to_string(FreePort()), server.user, server.password, "nunca"});
  ASSERT_FALSE(set);
  EXPECT_NE(set.error().message().find("Error 2002"), std::string::npos);
}

}  // namespace
}  // namespace qivo::testing

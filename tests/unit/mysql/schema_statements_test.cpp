/*
 * Checks both directions between column descriptions and MySQL's type text. CreateTableStatement
 * turns a Table into a full statement, using the kind of size clause that TypeClause gives for a
 * column. proccessColumnTypes goes the other way and splits a listed type into name, length and
 * decimals. Expected statements are compared whole, so spaces and line breaks count.
 */
#include <gtest/gtest.h>

#include "dbschema/mysql_schema.hpp"

namespace qivo::dbschema {
namespace {

TEST(SchemaStatements, CreateTableWritesColumnsThenIndexes) {
  Table clientes{
      "clientes",
      {{"numcli", "char", 10, 0, "NOT NULL", false}, {"saldo", "decimal", 12, 2, "", false}},
      {{"primary", "numcli"}}};
  auto statement = CreateTableStatement(clientes);
  ASSERT_TRUE(statement) << statement.error().message();
  // saldo has no extra clause, but the space before it is still written, which gives
  // "decimal(12,2) ,". The last entry has no comma.
  EXPECT_EQ(*statement,
            "CREATE TABLE `clientes` (\n"
            "`numcli` char(10) NOT NULL,\n"
            "`saldo` decimal(12,2) ,\n"
            "PRIMARY KEY (numcli)\n"
            ") ENGINE=InnoDB DEFAULT CHARSET=utf8;");
}

// "Primary" with a capital becomes an ordinary index of that name, because the comparison is
// exact.
TEST(SchemaStatements, OnlyLowerCasePrimaryIsThePrimaryKey) {
  Table t{"t", {{"a", "int", 0, 0, "", false}}, {{"Primary", "a"}, {"idx_a", "a,b"}}};
  auto statement = CreateTableStatement(t);
  ASSERT_TRUE(statement);
  EXPECT_EQ(*statement,
            "CREATE TABLE `t` (\n`a` int ,\nINDEX `Primary` (a),\nINDEX `idx_a` (a,b)\n) "
            "ENGINE=InnoDB DEFAULT CHARSET=utf8;");
}

// A backquote inside a table, column or index name is doubled, so the index i` is written as
// `i```: opening quote, i, two for the one inside, closing quote.
TEST(SchemaStatements, NamesFromTheDocumentStayNames) {
  Table hostile{"x`; DROP TABLE arts; --", {{"c`)", "int", 0, 0, "", false}}, {{"i`", "c"}}};
  auto statement = CreateTableStatement(hostile);
  ASSERT_TRUE(statement);
  EXPECT_EQ(*statement,
            "CREATE TABLE `x``; DROP TABLE arts; --` (\n`c``)` int ,\nINDEX `i``` (c)\n) "
            "ENGINE=InnoDB DEFAULT CHARSET=utf8;");
}

// With nothing to put between the parentheses no statement can be formed, so an error naming the
// table comes back.
TEST(SchemaStatements, ATableWithoutColumnsOrIndexesIsAnError) {
  auto statement = CreateTableStatement(Table{"vacia", {}, {}});
  ASSERT_FALSE(statement);
  EXPECT_EQ(statement.error().message(),
            "La tabla 'vacia' del esquema no tiene columnas ni indices");
}

TEST(SchemaStatements, TypeClauses) {
  EXPECT_EQ(TypeClause({"f", "char", 10, 0, "", false}), "char(10)");
  // Decimals count for decimal only; the 3 given here is dropped.
  EXPECT_EQ(TypeClause({"f", "varchar", 60, 3, "", false}), "varchar(60)");
  EXPECT_EQ(TypeClause({"f", "decimal", 14, 4, "", false}), "decimal(14,4)");
  EXPECT_EQ(TypeClause({"f", "int", 11, 0, "", false}), "int");
  EXPECT_EQ(TypeClause({"f", "Decimal", 14, 4, "", false}), "Decimal");  // compared exactly
}

TEST(SchemaStatements, ListedTypesAreParsed) {
  struct Case {
    std::string listed, type;
    int length, decimals;
  };
  // Sizes are kept for char, varchar and decimal. For the integer types they are dropped, so
  // int(11) and a plain int compare as equal.
  const Case cases[] = {
      {"char(10)", "char", 10, 0},
      {"varchar(60)", "varchar", 60, 0},
      {"decimal(12,2)", "decimal", 12, 2},
      {"decimal(12,2) unsigned", "decimal", 12, 2},  // attributes after the size
      {"decimal(10)", "decimal", 10, 0},
      {"int(11)", "int", 0, 0},
      {"int(10) unsigned", "int", 0, 0},
      {"tinyint(1)", "tinyint", 0, 0},
      {"date", "date", 0, 0},
      {"longtext", "longtext", 0, 0},
  };
  for (const Case& c : cases) {
    LocalColumn column;
    column.Type = c.listed;
    // Works in place: Type goes in as the listed text and comes out as the bare name.
    ASSERT_TRUE(proccessColumnTypes(column)) << c.listed;
    EXPECT_EQ(column.Type, c.type) << c.listed;
    EXPECT_EQ(column.Length, c.length) << c.listed;
    EXPECT_EQ(column.Decimal, c.decimals) << c.listed;
  }
  // A size that is not a number, or a parenthesis left open, is refused instead of being read as
  // 0.
  for (const char* bad : {"varchar(x)", "decimal(12,x)", "char(10"}) {
    LocalColumn column;
    column.Type = bad;
    EXPECT_FALSE(proccessColumnTypes(column)) << bad;
  }
}

}  // namespace
}  // namespace qivo::dbschema

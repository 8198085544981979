// Converting the texts of an event into the typed values of the FoxPro tables.
#include <cmath>

#include "side_testing.hpp"

namespace qivo::location {
namespace {

using testing::Side;

// Folds success and failure into one string, so a case needs a single expected column. A text
// value cannot pass for a failure, because described texts start with a quote.
std::string describe(const utils::Result<DbfValue>& value) {
  return value ? sql::Describe(*value) : "error: " + value.error().message();
}

// One conversion for a column of the arts table. Quotes in the expected text matter: "1" is a text
// and 1 is a number.
struct ValueCase {
  std::string column;
  std::string text;
  std::string expected;  // sql::Describe of the value, or "error: <message>"
};

// Runs each text through the conversion chosen by its column's type in the schema. Failures are
// compared by their whole message, since that tells a malformed text from a value out of range.
TEST(DbfGetValue, ConvertsByTheColumnType) {
  // The rows are grouped by type, with the limits of each. A date must first have the right shape
  // and only then be a real day, so 2019-08-31 and 20190230 fail with different messages. For iva,
  // 2147483647 is the largest value accepted and one more is out of range. ÑANDÚ has 5 characters
  // in 7 bytes and so gets 15 spaces to reach 20; counting bytes would give 13. The upper-case
  // NUMART fails because column names are matched exactly here.
  const std::vector<ValueCase> cases = {
      // Dates: eight digits of a real day; an empty one is FoxPro's empty date.
      {"fecalta", "20190831", R"("{d '2019-08-31'}")"},
      {"fecalta", "20240229", R"("{d '2024-02-29'}")"},
      {"fecalta", "", R"("{d '1899-12-30'}")"},
      {"fecalta", "20190230", R"(error: parsing time "20190230": day out of range)"},
      {"fecalta", "20230229", R"(error: parsing time "20230229": day out of range)"},
      {"fecalta", "20191301", R"(error: parsing time "20191301": month out of range)"},
      {"fecalta", "2019-08-31",
       R"(error: parsing time "2019-08-31" as "20060102": cannot parse "2019-08-31" as "20060102")"},
      {"fecalta", "2019831",
       R"(error: parsing time "2019831" as "20060102": cannot parse "2019831" as "20060102")"},
      // int and decimal: 64-bit floating point, unrounded.
      {"existencia", "12.5", "12.5"},
      {"existencia", "-3", "-3"},
      {"existencia", "+1e3", "1000"},
      {"piezas", "12.5", "12.5"},
      {"existencia", "", R"(error: strconv.ParseFloat: parsing "": invalid syntax)"},
      {"existencia", "12,5", R"(error: strconv.ParseFloat: parsing "12,5": invalid syntax)"},
      {"existencia", " 1", R"(error: strconv.ParseFloat: parsing " 1": invalid syntax)"},
      {"existencia", "+-1", R"(error: strconv.ParseFloat: parsing "+-1": invalid syntax)"},
      {"existencia", "1e400", R"(error: strconv.ParseFloat: parsing "1e400": value out of range)"},
      // tinyint: a 32-bit integer, nothing else.
      {"iva", "1", "1"},
      {"iva", "-2147483648", "-2147483648"},
      {"iva", "2147483647", "2147483647"},
      {"iva", "2147483648", R"(error: strconv.ParseInt: parsing "2147483648": value out of range)"},
      {"iva", "1.0", R"(error: strconv.ParseInt: parsing "1.0": invalid syntax)"},
      {"iva", "", R"(error: strconv.ParseInt: parsing "": invalid syntax)"},
      // boolean: the usual words only.
      {"activo", "T", "true"},
      {"activo", "True", "true"},
      {"activo", "1", "true"},
      {"activo", "FALSE", "false"},
      {"activo", "f", "false"},
      {"activo", "yes", R"(error: strconv.ParseBool: parsing "yes": invalid syntax)"},
      {"activo", "si", R"(error: strconv.ParseBool: parsing "si": invalid syntax)"},
      {"activo", "", R"(error: strconv.ParseBool: parsing "": invalid syntax)"},
      // Other types: text; right-aligned columns padded to their width, never cut.
      {"desart", " a b ", R"(" a b ")"},
      {"desart", "", R"("")"},
      {"numlin", "1", R"("1")"},
      {"numart", "A1", R"("                  A1")"},
      {"numart", "", R"("                    ")"},
      {"numart", "ÑANDÚ", R"("               ÑANDÚ")"},  // padded by characters, not bytes
      {"numart", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", R"("ABCDEFGHIJKLMNOPQRSTUVWXYZ")"},
      // Not in the schema: the column message.
      {"marca", "x", "error: La columna 'marca' de la tabla 'arts' no esta en el esquema"},
      {"NUMART", "x", "error: La columna 'NUMART' de la tabla 'arts' no esta en el esquema"},
  };
  // Declared before the side, so it is destroyed after it.
  const testing::InLogFolder logs;
  const DbfSide side = Side();
  for (const auto& c : cases) {
    // The column name travels as the attribute's local name and the text as its value, the way an
    // event's fields arrive.
    EXPECT_EQ(describe(side.Values().Of(XmlAttr{{"", c.column}, c.text}, "arts")), c.expected)
        << c.column << "=" << c.text;
  }
  // The column exists in arts, but the message must name the unknown table and not the column.
  EXPECT_EQ(describe(side.Values().Of(XmlAttr{{"", "numart"}, "A1"}, "nada")),
            "error: La tabla 'nada' no esta en el esquema");
  // Typed values, not only their look.
  EXPECT_TRUE(std::holds_alternative<double>(
      side.Values().Of(XmlAttr{{"", "piezas"}, "3"}, "arts").value()));
  // A double holding 3 could be described the same way, so only the held alternative tells them
  // apart. The value is stored in 64 bits although its accepted range is that of 32.
  EXPECT_TRUE(std::holds_alternative<std::int64_t>(
      side.Values().Of(XmlAttr{{"", "iva"}, "3"}, "arts").value()));
  // NaN compares unequal even to itself, so it needs isnan rather than an equality check.
  EXPECT_TRUE(std::isnan(
      std::get<double>(side.Values().Of(XmlAttr{{"", "existencia"}, "NaN"}, "arts").value())));
  // An infinity that is spelled out is accepted, while 1e400, which overflows, is an error in the
  // table above. This check holds for an infinity of either sign.
  EXPECT_TRUE(std::isinf(
      std::get<double>(side.Values().Of(XmlAttr{{"", "existencia"}, "-Inf"}, "arts").value())));
}

// Covers the value bound to the WHERE of a statement. It has to take the form the expression
// yields: a single column is converted by its type, joined columns give text, and promo is
// compared with a number.
TEST(DbfGetValueFromExpression, ValueComparedWithTheExpression) {
  struct Case {
    std::string table;
    std::string expression;
    std::string value;
    std::string expected;
  };
  // A lone EXISTENCIA rejects abc as a bad number, yet EXISTENCIA+NUMART takes 12A1 as it is,
  // because a joined expression skips the conversion by column. Likewise NUMART is accepted here
  // although the direct conversion refuses it, since the name is put in lower case before the
  // lookup, and the message for MARCA shows it that way.
  const std::vector<Case> cases = {
      // One column: converted like that column, found under its name in lower case.
      {"arts", "NUMART", "A1", R"("                  A1")"},
      {"arts", "numart", "A1", R"("                  A1")"},
      {"arts", "FECALTA", "20190830", R"("{d '2019-08-30'}")"},
      {"arts", "EXISTENCIA", "abc", R"(error: strconv.ParseFloat: parsing "abc": invalid syntax)"},
      {"arts", "MARCA", "x", "error: La columna 'marca' de la tabla 'arts' no esta en el esquema"},
      {"cfdi1908", "TOTAL", "10", "10"},
      // Several columns: the value already is the padded concatenation, even over a number.
      {"multialm", "NUMART+NUMALM", "A1                     1", R"("A1                     1")"},
      {"arts", "EXISTENCIA+NUMART", "12A1", R"("12A1")"},
      // promo: a number, 0 for anything else, never an error.
      {"promo", "PRECIO", "12", "12"},
      {"promo", "NUMPROMO", "abc", "0"},
      {"promo", "NUMPROMO", "", "0"},
  };
  const testing::InLogFolder logs;
  const DbfSide side = Side();
  for (const auto& c : cases) {
    EXPECT_EQ(describe(side.Values().FromExpression(c.table, c.expression, c.value)), c.expected)
        << c.table << " " << c.expression << " == " << c.value;
  }
}

// Table names and expressions are written into the statement text itself and cannot be bound as
// values, so their characters are what gets checked.
TEST(DbfNames, OnlyPlainTableNamesAndColumnsJoinedByPlus) {
  // Digits, upper case and a leading underscore are all allowed.
  for (const char* good : {"arts", "cfdi1908", "MULTI_ALM", "_x"}) {
    EXPECT_TRUE(CheckDbfTableName(good).has_value()) << good;
  }
  // The last name ends in the two UTF-8 bytes of ñ, so only ASCII letters count as letters. The
  // empty name is refused too.
  for (const char* bad : {"", "arts b", "arts;", "../arts", "arts.dbf", "`arts`", "arts--",
                          "arts WHERE 1=1 OR numart", "tabla\xC3\xB1"}) {
    auto checked = CheckDbfTableName(bad);
    // Stops here on a name wrongly accepted, because the next line reads the error.
    ASSERT_FALSE(checked.has_value()) << bad;
    EXPECT_EQ(checked.error().message(),
              "El nombre de tabla '" + std::string(bad) +
                  "' no es valido para las tablas DBF: solo se aceptan letras, digitos y guion "
                  "bajo");
  }
  // A single column needs no plus sign, and more than two may be joined.
  for (const char* good : {"NUMART", "NUMART+NUMALM", "a+b+c_1"}) {
    EXPECT_TRUE(CheckDbfExpression("arts", good).has_value()) << good;
  }
  // Each side of every plus must be a name, which rules out a plus at either end or two in a row.
  // Spaces are refused even around the plus, so A + B fails where A+B would pass.
  for (const char* bad :
       {"", "+", "NUMART+", "+NUMART", "A++B", "NUMART OR 1=1", "NUMART == NUMART OR NUMART",
        "UPPER(NUMART)", "NUMART-1", "NUMART+'x'", "A + B"}) {
    // The table name passed along shows up in the message, so whoever reads it can tell which
    // table the expression was meant for.
    auto checked = CheckDbfExpression("arts", bad);
    ASSERT_FALSE(checked.has_value()) << bad;
    EXPECT_EQ(checked.error().message(),
              "La expresion dbf '" + std::string(bad) +
                  "' de la tabla 'arts' no es valida: solo se aceptan nombres de columna (letras, "
                  "digitos y guion bajo) unidos por '+'");
  }
}

}  // namespace
}  // namespace qivo::location

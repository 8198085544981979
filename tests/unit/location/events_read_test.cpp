/*
 * Pins down how event XML is read. ParseEvent turns a document into an event with its attributes
 * and a list of actions, each with optional dbf, keys and flds parts, or returns an error whose
 * text gives line and column. The first tests cover accepted documents: missing parts, references,
 * prefixes and encodings. The next repeats good and bad documents after others to show that no
 * parser state leaks between calls, and a parameterized suite compares the full text of each
 * refusal. ParseEventTime, which checks the fourteen-digit time, is tested last and on its own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "location/events.hpp"

namespace qivo::location {
namespace {

TEST(ParseEvent, ReadsTheExampleDocument) {
  // Mixes both ways of writing an element without content, the pair of tags and the self-closing
  // form, and both must read alike. The second action has keys only, which lets the test tell an
  // absent dbf and flds from those of the first.
  const std::string document =
      R"(<event dev="PC1" usr="7" time="20190831142501" loc="1" ref="R-9" type="ACTEXIST" )"
      R"(src="A100" version="1"><action cmd="write" tbl="arts"><dbf fld="NUMART" val="A100">)"
      R"(</dbf><keys numart="A100"></keys><flds existencia="12" precio="3.5"></flds></action>)"
      R"(<action cmd="delete" tbl="multialm"><keys numart="A100" numalm="2"/></action></event>)";
  auto event = ParseEvent(document);
  ASSERT_TRUE(event.has_value()) << event.error().message();
  EXPECT_EQ(event->Dev, "PC1");
  EXPECT_EQ(event->Usr, "7");
  EXPECT_EQ(event->Time, "20190831142501");
  EXPECT_EQ(event->Loc, "1");
  EXPECT_EQ(event->Ref, "R-9");
  EXPECT_EQ(event->Type, "ACTEXIST");
  EXPECT_EQ(event->Src, "A100");
  EXPECT_EQ(event->Version, "1");
  ASSERT_EQ(event->Actions.size(), 2u);
  const Action& write = event->Actions[0];
  EXPECT_EQ(write.AttrCmd, "write");
  EXPECT_EQ(write.AttrTbl, "arts");
  // Dbf, Keys and Flds are optionals, and comparing one with a plain value holds only if it is
  // present, so no separate has_value check is needed.
  EXPECT_EQ(write.Dbf, (Dbf{"NUMART", "A100"}));
  // The inner pair is the attribute name, as prefix and local part; an empty prefix means that
  // none was written.
  EXPECT_EQ(write.Keys, (Keys{{{{"", "numart"}, "A100"}}}));
  EXPECT_EQ(write.Flds, (Flds{{{{"", "existencia"}, "12"}, {{"", "precio"}, "3.5"}}}));
  const Action& erase = event->Actions[1];
  EXPECT_EQ(erase.AttrCmd, "delete");
  EXPECT_FALSE(erase.Dbf.has_value());
  EXPECT_FALSE(erase.Flds.has_value());
  EXPECT_EQ(erase.Keys, (Keys{{{{"", "numart"}, "A100"}, {{"", "numalm"}, "2"}}}));
}

TEST(ParseEvent, EmptyEventHasEmptyAttributesAndNoActions) {
  // Covers an XML declaration, a UTF-8 byte order mark, a comment before the root, and text and an
  // unknown element inside it. None of them may cause an error or add an action.
  for (const char* document : {"<event/>", "<event></event>", "<?xml version=\"1.0\"?><event/>",
                               "\xEF\xBB\xBF<event/>", "<!-- c --><event>text<other/></event>"}) {
    auto event = ParseEvent(document);
    ASSERT_TRUE(event.has_value()) << document << ": " << event.error().message();
    EXPECT_TRUE(event->Actions.empty()) << document;
    // Joining the eight attributes checks them in one comparison, as the result is empty only if
    // each of them is.
    EXPECT_EQ(event->Dev + event->Usr + event->Time + event->Loc + event->Ref + event->Type +
                  event->Src + event->Version,
              "")
        << document;
  }
}

TEST(ParseEvent, AbsentElementsDifferFromPresentEmptyOnes) {
  auto event =
      ParseEvent(R"(<event><action cmd="write" tbl="t"><dbf/><keys></keys><flds/></action>)"
                 R"(<action cmd="write" tbl="t"></action></event>)");
  ASSERT_TRUE(event.has_value()) << event.error().message();
  ASSERT_EQ(event->Actions.size(), 2u);
  const Action& present = event->Actions[0];
  ASSERT_TRUE(present.Dbf.has_value());
  // Present but without attributes: both parts of the Dbf are default values, yet the optional is
  // set. An action without the element leaves the optional unset, as the second one shows.
  EXPECT_EQ(*present.Dbf, Dbf{});
  ASSERT_TRUE(present.Keys.has_value());
  EXPECT_TRUE(present.Keys->Attrs.empty());
  ASSERT_TRUE(present.Flds.has_value());
  EXPECT_TRUE(present.Flds->Attrs.empty());
  const Action& absent = event->Actions[1];
  EXPECT_FALSE(absent.Dbf.has_value());
  EXPECT_FALSE(absent.Keys.has_value());
  EXPECT_FALSE(absent.Flds.has_value());
}

TEST(ParseEvent, KeepsColumnNamesAsWrittenAndResolvesReferences) {
  auto event = ParseEvent(
      R"(<event><action cmd="write" tbl="t"><keys NumArt="A&amp;B" z="1" a="2"></keys>)"
      R"(<flds Desc="&lt;caja&gt; &quot;grande&quot; &apos;x&apos; &#241;&#xF1; a&#10;b&#9;c">)"
      R"(</flds></action></event>)");
  ASSERT_TRUE(event.has_value()) << event.error().message();
  const Action& action = event->Actions.at(0);
  // Later lines index this list directly, so its size is asserted first.
  ASSERT_EQ(action.Keys->Attrs.size(), 3u);
  EXPECT_EQ(action.Keys->Attrs[0], (XmlAttr{{"", "NumArt"}, "A&B"}));
  EXPECT_EQ(action.Keys->Attrs[1].Name.Local, "z");  // document order, not sorted
  EXPECT_EQ(action.Keys->Attrs[2].Name.Local, "a");
  EXPECT_EQ(action.Flds->Attrs.at(0).Name.Local, "Desc");
  // The decimal 241 and the hexadecimal F1 name the same character, written in UTF-8 as C3 B1. The
  // line break and tab come through because they are written as references; XML turns literal ones
  // inside an attribute into spaces.
  EXPECT_EQ(action.Flds->Attrs.at(0).Value, "<caja> \"grande\" 'x' \xC3\xB1\xC3\xB1 a\nb\tc");
}

TEST(ParseEvent, MatchesNamesByLocalPartAndKeepsPrefixes) {
  auto event = ParseEvent(
      R"(<x:event xmlns:x="urn:q" x:dev="PC9" other="1"><x:action cmd="delete" tbl="arts">)"
      R"(<keys y:numart="A1"/><nested><action cmd="write"/></nested></x:action></x:event>)");
  ASSERT_TRUE(event.has_value()) << event.error().message();
  // The prefix on x:dev does not matter for the match, and the attribute named other is passed
  // over without an error.
  EXPECT_EQ(event->Dev, "PC9");
  ASSERT_EQ(event->Actions.size(), 1u);  // an "action" below another element is not an action
  EXPECT_EQ(event->Actions[0].AttrCmd, "delete");
  // The prefix y is declared nowhere in the document. It is still accepted and kept as text, so
  // prefixes are not resolved to namespaces.
  EXPECT_EQ(event->Actions[0].Keys->Attrs.at(0), (XmlAttr{{"y", "numart"}, "A1"}));
}

TEST(ParseEvent, AcceptsUtf8DeclaredInAnyCase) {
  for (const char* encoding : {"UTF-8", "utf-8", "Utf-8"}) {
    const std::string document =
        std::string("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?><event dev=\"ñ\"/>";
    auto event = ParseEvent(document);
    ASSERT_TRUE(event.has_value()) << encoding << ": " << event.error().message();
    // The expected text relies on this source being compiled as UTF-8, like the document literal
    // above.
    EXPECT_EQ(event->Dev, "ñ");
  }
}

// Parsers are kept and reused from one document to the next: whatever the one before did
// (refused midway, stopped by a handler, very large), the next reads as it would alone.
TEST(ParseEvent, EachDocumentReadsAsIfAlone) {
  // The good document checks that values are not mixed with those of an earlier one, and that
  // exactly one action is found.
  const std::string good =
      R"(<event dev="PC1" ref="R-9"><action cmd="write" tbl="arts"><keys numart="A"/></action>)"
      R"(</event>)";
  const std::string bad = "<event>\n  <action cmd=\"write\">\n</event>";
  const std::string aloneError =
      "XML no valido (linea 3, columna 3): la etiqueta de cierre no corresponde a la de apertura "
      "(mismatched tag)";

  // Each entry leaves the parser in a different state: stopped at a DOCTYPE, refused for its
  // encoding, ended with open elements, failed after a finished root, grown by an attribute of 300
  // KiB, or finished normally.
  const std::vector<std::string> before = {
      "<!DOCTYPE event><event/>",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><event/>",
      "<event><action>",
      "<event/><event/>",
      "<event dev=\"" + std::string(300 * 1024, 'x') + "\"/>",
      good,
  };
  for (const std::string& first : before) {
    // Cut to 40 characters so that a failure does not print the 300 KiB document.
    SCOPED_TRACE(first.substr(0, 40));
    (void)ParseEvent(first);
    auto event = ParseEvent(good);
    ASSERT_TRUE(event.has_value()) << event.error().message();
    EXPECT_EQ(event->Dev, "PC1");
    EXPECT_EQ(event->Ref, "R-9");
    ASSERT_EQ(event->Actions.size(), 1u);
    EXPECT_EQ(event->Actions[0].Keys, (Keys{{{{"", "numart"}, "A"}}}));
    (void)ParseEvent(first);
    // The preceding document is parsed again just before this, so the refusal also follows it
    // directly and not the good document.
    auto refused = ParseEvent(bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), aloneError);
  }
}

struct Refusal {
  // Becomes part of the test name, so it must be unique in the suite and hold only letters, digits
  // and underscores.
  std::string name;
  std::string document;
  std::string message;  // the whole error text
};

class ParseEventRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(ParseEventRefuses, WithAClearMessage) {
  auto event = ParseEvent(GetParam().document);
  ASSERT_FALSE(event.has_value());
  // The text is compared whole, so a change in wording, position or the parser's own message in
  // parentheses shows up here.
  EXPECT_EQ(event.error().message(), GetParam().message);
}

// Lines and columns count from 1. A repeated element is reported where it starts: in RepeatedKeys
// the first action takes 30 characters after <event>, the second opens with 8 more and a
// 13-character <keys>, so the next <keys> is at column 59. Keys in different actions do not clash,
// and actions are numbered from 1. Text that just ends is reported after its last character, so
// the 15 characters of Unclosed give column 16. Utf16Bytes passes a length because its text holds
// zero bytes, and 8 stops before the closing bracket.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseEventRefuses,
    ::testing::Values(
        Refusal{"EmptyText", "",
                "XML no valido (linea 1, columna 1): el documento esta vacio o incompleto (no "
                "element found)"},
        Refusal{"OnlyBlanks", "  \n ",
                "XML no valido (linea 2, columna 2): el documento esta vacio o incompleto (no "
                "element found)"},
        Refusal{"WrongRoot", "<events/>",
                "XML no valido (linea 1, columna 1): se esperaba el elemento <event> y se "
                "encontro <events>"},
        Refusal{"RootNameCaseMatters", "<Event/>",
                "XML no valido (linea 1, columna 1): se esperaba el elemento <event> y se "
                "encontro <Event>"},
        Refusal{"OtherEncoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><event/>",
                "XML no valido (linea 1, columna 1): la codificacion declarada \"ISO-8859-1\" no "
                "es aceptada; el documento debe estar en UTF-8"},
        Refusal{"OtherVersion", "<?xml version=\"1.1\"?><event/>",
                "XML no valido (linea 1, columna 1): la version XML declarada \"1.1\" no es "
                "aceptada; se espera 1.0"},
        Refusal{"Utf16Bytes", std::string("\xFF\xFE<\0e\0/\0>\0", 8),
                "XML no valido (linea 1, columna 2): etiqueta sin cerrar (unclosed token)"},
        Refusal{"Latin1Bytes", "<event dev=\"\xF1\"/>",
                "XML no valido (linea 1, columna 13): caracter no valido (el texto no es XML bien "
                "formado o no esta en UTF-8) (not well-formed (invalid token))"},
        Refusal{"MismatchedTag", "<event>\n  <action cmd=\"write\">\n</event>",
                "XML no valido (linea 3, columna 3): la etiqueta de cierre no corresponde a la "
                "de apertura (mismatched tag)"},
        Refusal{"Unclosed", "<event><action>",
                "XML no valido (linea 1, columna 16): el documento esta vacio o incompleto (no "
                "element found)"},
        Refusal{"DuplicateAttribute", "<event><action><keys a=\"1\" a=\"2\"/></action></event>",
                "XML no valido (linea 1, columna 28): atributo repetido (duplicate attribute)"},
        Refusal{"JunkAfterRoot", "<event/><event/>",
                "XML no valido (linea 1, columna 9): hay contenido despues del elemento raiz "
                "(junk after document element)"},
        Refusal{"UnknownEntity", "<event dev=\"&nbsp;\"/>",
                "XML no valido (linea 1, columna 1): entidad no definida (undefined entity)"},
        Refusal{"Doctype", "<!DOCTYPE event [<!ENTITY a \"aaaa\">]><event dev=\"&a;\"/>",
                "XML no valido (linea 1, columna 17): el documento no puede declarar un DOCTYPE"},
        Refusal{"RepeatedKeys",
                "<event><action><keys a=\"1\"/></action><action><keys a=\"1\"/>"
                "<keys a=\"2\"/></action></event>",
                "XML no valido (linea 1, columna 59): la accion 2 tiene mas de un elemento "
                "<keys>"},
        Refusal{"RepeatedDbf", "<event><action><x:dbf/><dbf/></action></event>",
                "XML no valido (linea 1, columna 24): la accion 1 tiene mas de un elemento <dbf>"},
        Refusal{"NotXml", "{\"event\":1}",
                "XML no valido (linea 1, columna 1): caracter no valido (el texto no es XML bien "
                "formado o no esta en UTF-8) (not well-formed (invalid token))"},
        Refusal{"TextOutsideRoot", "event",
                "XML no valido (linea 1, columna 1): error de sintaxis (syntax error)"}),
    [](const auto& test) { return test.param.name; });

struct TimeCase {
  std::string text;
  bool valid;
};

TEST(ParseEventTime, AcceptsOnlyFourteenDigitsOfARealMoment) {
  // Besides the length and the digits, the calendar is checked: 29 February passes in 2020 but not
  // in 2019, and month 13 and day 00 fail. Hour 24, minute 60 and second 60 are refused too, so a
  // leap second is not accepted.
  const std::vector<TimeCase> cases = {
      {"20190826213100", true},    {"20200229235959", true},   {"00010101000000", true},
      {"201908262131", false},     {"201908262131000", false}, {"2019082621310a", false},
      {"2019-08-26T21:31", false}, {"20190229120000", false},  {"20190230120000", false},
      {"20191301120000", false},   {"20190800120000", false},  {"20190826240000", false},
      {"20190826236000", false},   {"20190826235960", false},  {"", false},
  };
  for (const auto& [text, valid] : cases) {
    EXPECT_EQ(ParseEventTime(text).has_value(), valid) << text;
  }
  auto time = ParseEventTime("20190826213107");
  ASSERT_TRUE(time.has_value());
  EXPECT_EQ(time->year, 2019);
  EXPECT_EQ(time->month, 8);
  EXPECT_EQ(time->day, 26);
  EXPECT_EQ(time->hour, 21);
  EXPECT_EQ(time->minute, 31);
  // The two digits 07 give the number 7.
  EXPECT_EQ(time->second, 7);
  EXPECT_EQ(ParseEventTime("201908262131").error().message(),
            "la hora del evento \"201908262131\" no tiene la forma AAAAMMDDhhmmss (14 digitos)");
}

}  // namespace
}  // namespace qivo::location

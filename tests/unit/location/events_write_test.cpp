/*
 * Covers how events are written as XML. Generate visits the fields of each record through
 * VisitFields, and the tag given with a field decides whether it goes to keys or flds, joins the
 * dbf value, or is left out. The result is stored in the event's own actions and returned as text.
 * Most tests compare that text exactly, building the opening tag from the event because Generate
 * sets its time. Others read the text back with ParseEvent, check errors and their log entries, or
 * use WriteEvent, which writes an event as it stands.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "location/events.hpp"
#include "support/temp_folder.hpp"

namespace qivo::location {
namespace {

// The record of the example: article and stock.
struct Existencia {
  std::string numart;
  double existencia = 0;
  std::string nota;

  void VisitFields(FieldVisitor& visit) const {
    // Goes to keys under the name numart and also to dbf, padded on the right to 20 characters.
    visit.Field("Numart", numart, "numart,key,dbf=-20");
    visit.Field("Existencia", existencia, "existencia");
    visit.Field("Nota", nota);  // no event tag
  }
};

// A record whose fields are given at run time, so one type serves a table of tag cases.
struct Fields {
  struct Field {
    std::string name;
    std::string value;
    // No tag and an empty tag differ: without one the field is not written, while an empty one
    // writes it to flds under its name in lower case.
    std::optional<std::string> tag;
  };
  std::vector<Field> fields;

  // Fields are visited in list order, which is also the order of the attributes and of the joined
  // dbf parts.
  void VisitFields(FieldVisitor& visit) const {
    for (const Field& field : fields) {
      // The view points into the tag held by this record and does not own the text, so the record
      // must not change or go away during the visit.
      visit.Field(field.name, field.value,
                  field.tag ? std::optional<std::string_view>(*field.tag) : std::nullopt);
    }
  }
};

// Logs of Generate's errors go to a folder of the test.
class GenerateTest : public ::testing::Test {
 protected:
  // The fixture's members are built before SetUp runs, so the folder is created inside the
  // temporary one.
  void SetUp() override { std::filesystem::create_directory("logs"); }

  // Everything written to the log folder so far.
  static std::string Logs() {
    // Joins all files of the folder, so the tests need not know the name of the day's log.
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator("logs")) {
      all += testing::ReadFile(entry.path());
    }
    return all;
  }

  // Declared before cwd_, which needs its path. Members are destroyed in reverse order, so cwd_
  // goes first, while the folder still exists.
  testing::TempFolder folder_;
  testing::WorkingFolder cwd_{folder_.path()};
};

// Call this after Generate, as the time is only filled in there. Values are inserted without
// escaping, so it fits only events whose attributes hold no special characters.
std::string EventStart(const EventXML& event) {
  return fmt::format(
      R"(<event dev="{}" usr="{}" time="{}" loc="{}" ref="{}" type="{}" src="{}" version="{}">)",
      event.Dev, event.Usr, event.Time, event.Loc, event.Ref, event.Type, event.Src, event.Version);
}

TEST_F(GenerateTest, WritesTheExampleDocument) {
  EventXML event;
  event.Dev = "PC1";
  event.Usr = "7";
  event.Loc = "1";
  event.Type = "ACTEXIST";
  event.Src = "A100";
  event.Version = "1";
  Action action;
  action.AttrCmd = "write";
  action.AttrTbl = "arts";
  // The note has a value but no tag, so the expected document must not contain it.
  action.Struct = Existencia{"A100", 12, "no va"};
  auto document = event.Generate({action});
  ASSERT_TRUE(document.has_value()) << document.error().message();
  // A100 is padded to 20 characters in dbf only; the key keeps the plain value, and 12.0 is
  // written as 12.
  EXPECT_EQ(*document, EventStart(event) +
                           R"(<action cmd="write" tbl="arts"><dbf fld="NUMART" )"
                           R"(val="A100                "></dbf><keys numart="A100"></keys>)"
                           R"(<flds existencia="12"></flds></action></event>)");
  // Time is the current local time, fourteen digits.
  EXPECT_TRUE(ParseEventTime(event.Time).has_value()) << event.Time;
  // The document reads back into the same records.
  auto read = ParseEvent(*document);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  // Generate has put the finished parts into event.Actions, so they can be compared with what was
  // read back.
  EXPECT_EQ(read->Actions.at(0).Dbf, event.Actions.at(0).Dbf);
  EXPECT_EQ(read->Actions.at(0).Keys, event.Actions.at(0).Keys);
  EXPECT_EQ(read->Actions.at(0).Flds, event.Actions.at(0).Flds);
}

TEST_F(GenerateTest, WithoutActionsWritesOnlyTheEventTags) {
  EventXML event;
  auto document = event.Generate({});
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(*document, EventStart(event) + "</event>");
  // The time is set even when there is nothing to write.
  EXPECT_EQ(event.Time.size(), 14u);
}

TEST_F(GenerateTest, AppendsAfterTheEventsOwnActions) {
  // This action has no record, only the keys it was read with. That is enough for actions already
  // in the event; a record is demanded of those passed to Generate.
  auto event =
      ParseEvent(R"(<event><action cmd="delete" tbl="old"><keys a="1"/></action></event>)");
  ASSERT_TRUE(event.has_value());
  // The empty braces leave dbf, keys and flds unset; Generate fills them from the record in the
  // last member.
  Action action{"write", "arts", {}, {}, {}, Existencia{"B2", 1.5, ""}};
  auto document = event->Generate({action});
  ASSERT_TRUE(document.has_value());
  // The event's own action comes first and is written with a closing tag, although it was read in
  // the self-closing form.
  EXPECT_EQ(*document, EventStart(*event) +
                           R"(<action cmd="delete" tbl="old"><keys a="1"></keys></action>)"
                           R"(<action cmd="write" tbl="arts"><dbf fld="NUMART" )"
                           R"(val="B2                  "></dbf><keys numart="B2"></keys>)"
                           R"(<flds existencia="1.5"></flds></action></event>)");
}

struct TagCase {
  // Used as the test name, so it may hold no spaces or punctuation and must be unique in the
  // suite.
  std::string name;
  std::vector<Fields::Field> fields;
  std::string body;  // what Generate writes inside <action ...>
};

// The fixture already derives from Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class GenerateTags : public GenerateTest, public ::testing::WithParamInterface<TagCase> {};

TEST_P(GenerateTags, FollowsTheTagGrammar) {
  EventXML event;
  Action action{"write", "t", {}, {}, {}, Fields{GetParam().fields}};
  auto document = event.Generate({action});
  ASSERT_TRUE(document.has_value()) << document.error().message();
  EXPECT_EQ(*document, EventStart(event) + R"(<action cmd="write" tbl="t">)" + GetParam().body +
                           "</action></event>");
}

// A tag is a name, then flags after commas. The key flag must match exactly, so a blank before it
// or an added letter leaves the field in flds. The dbf format is looser: in mydbf=3=9 the text
// between the two equals signs counts, giving width 3. A negative width pads on the right, a
// positive one on the left, and a leading 0 pads with zeros, so 05 turns 42 into 00042. Width
// counts characters, not bytes, and does not cut; a precision such as .3 does. Values are trimmed
// first, including non-breaking spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, GenerateTags,
    ::testing::Values(
        TagCase{"NoTagNoAttribute",
                {{"Numart", "A1", std::nullopt}},
                R"(<dbf fld="" val=""></dbf><keys></keys><flds></flds>)"},
        TagCase{"EmptyNameIsFieldNameInLowerCase",
                {{"NumArt", "A1", ",key"}, {"Desart", "Caja", ""}},
                R"(<dbf fld="" val=""></dbf><keys numart="A1"></keys><flds desart="Caja"></flds>)"},
        TagCase{"DashLeavesFieldOutEvenWithFlags",
                {{"Numart", "A1", "-,key,dbf=-20"}, {"Precio", "3", "precio"}},
                R"(<dbf fld="" val=""></dbf><keys></keys><flds precio="3"></flds>)"},
        TagCase{"NameIsUsedAsWritten",
                {{"Numart", "A1", "NumArt,key"}},
                R"(<dbf fld="" val=""></dbf><keys NumArt="A1"></keys><flds></flds>)"},
        TagCase{"OnlyExactKeyFlagMakesAKey",
                {{"A", "1", "a, key"}, {"B", "2", "b,keys"}, {"C", "3", "c,x,key"}},
                R"(<dbf fld="" val=""></dbf><keys c="3"></keys><flds a="1" b="2"></flds>)"},
        TagCase{"DbfLeftAligned",
                {{"Numart", "A1", "numart,key,dbf=-6"}},
                R"(<dbf fld="NUMART" val="A1    "></dbf><keys numart="A1"></keys><flds></flds>)"},
        TagCase{"DbfRightAligned",
                {{"Numalm", "7", "numalm,dbf=4"}},
                R"(<dbf fld="NUMALM" val="   7"></dbf><keys></keys><flds numalm="7"></flds>)"},
        TagCase{"DbfZeroPadded",
                {{"Folio", "42", "folio,dbf=05"}},
                R"(<dbf fld="FOLIO" val="00042"></dbf><keys></keys><flds folio="42"></flds>)"},
        TagCase{"DbfEmptyFormatLeavesValue",
                {{"Folio", "42", "folio,key,dbf="}},
                R"(<dbf fld="FOLIO" val="42"></dbf><keys folio="42"></keys><flds></flds>)"},
        TagCase{
            "DbfWidthNeverCuts",
            {{"Numart", "ABCDEFG", "numart,dbf=-3"}},
            R"(<dbf fld="NUMART" val="ABCDEFG"></dbf><keys></keys><flds numart="ABCDEFG"></flds>)"},
        TagCase{"DbfPrecisionCuts",
                {{"Numart", "ABCDEFG", "numart,dbf=.3"}},
                R"(<dbf fld="NUMART" val="ABC"></dbf><keys></keys><flds numart="ABCDEFG"></flds>)"},
        TagCase{"DbfWidthCountsCharacters",
                {{"Desc", "ñu", "desc,dbf=-4"}},
                R"(<dbf fld="DESC" val="ñu  "></dbf><keys></keys><flds desc="ñu"></flds>)"},
        TagCase{"DbfFormatEndsAtNextEquals",
                {{"A", "x", "a,mydbf=3=9"}},
                R"(<dbf fld="A" val="  x"></dbf><keys></keys><flds a="x"></flds>)"},
        TagCase{"SeveralDbfFieldsJoined",
                {{"Numart", "A1", "numart,key,dbf=-4"},
                 {"Numalm", "2", "numalm,key,dbf=3"},
                 {"Existencia", "5", "existencia"}},
                R"(<dbf fld="NUMART+NUMALM" val="A1    2"></dbf><keys numart="A1" numalm="2">)"
                R"(</keys><flds existencia="5"></flds>)"},
        TagCase{"ValuesTrimmedInAttributeAndDbf",
                {{"Numart", " \tA1 \xC2\xA0\n", "numart,key,dbf=-4"}},
                R"(<dbf fld="NUMART" val="A1  "></dbf><keys numart="A1"></keys><flds></flds>)"},
        TagCase{"SpecialCharactersEscaped",
                {{"Desc", "a\"b'c&d<e>f\tg\nh\ri", "desc"}},
                R"(<dbf fld="" val=""></dbf><keys></keys>)"
                R"(<flds desc="a&#34;b&#39;c&amp;d&lt;e&gt;f&#x9;g&#xA;h&#xD;i"></flds>)"},
        TagCase{"UnwritableBytesReplaced",
                {{"Desc", std::string("a\x01z\xFFy", 5), "desc"}},
                "<dbf fld=\"\" val=\"\"></dbf><keys></keys>"
                "<flds desc=\"a\xEF\xBF\xBDz\xEF\xBF\xBDy\"></flds>"}),
    [](const auto& test) { return test.param.name; });

TEST_F(GenerateTest, EscapedValuesReadBackUnchanged) {
  EventXML event;
  // The carriage return and line feed survive only because they are written as references; XML
  // reading would turn literal ones into a space. The value has no blanks at its ends, as Generate
  // would trim them.
  const std::string value = "a\"b'c&d<e>f\tg\nh\r\ni ñ";
  Action action{"write", "t", {}, {}, {}, Fields{{{"Desc", value, "desc,key"}}}};
  auto document = event.Generate({action});
  ASSERT_TRUE(document.has_value());
  auto read = ParseEvent(*document);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->Actions.at(0).Keys->Attrs.at(0).Value, value);
}

// One member for each kind of value a field can hold, with values chosen where a simple conversion
// would go wrong.
struct ValueRecord {
  enum class Kind { Uno = 1, Dos = 2 };
  struct Point {
    int x = 0;
  };
  int negative = -5;
  // The largest unsigned 64-bit number, which would come out wrong through a signed integer or a
  // double.
  std::uint64_t big = std::numeric_limits<std::uint64_t>::max();
  double whole = 12.0;
  double tenth = 0.1;
  // Large enough for common formatting to switch to an exponent; the expected text has all 22
  // digits.
  double large = 1e21;
  double tiny = 1.5e-7;
  // Widened to double this is about 0.100000001, so the expected 0.1 shows that the digits are
  // chosen for a float.
  float single = 0.1f;
  double nan = std::numeric_limits<double>::quiet_NaN();
  bool yes = true;
  bool no = false;
  std::optional<int> absent;
  std::optional<int> present = 3;
  const char* text = "texto";
  // A null pointer must give an empty attribute and must not be followed.
  const std::string* nothing = nullptr;
  // An enumerator is written as its number, here 2.
  Kind kind = Kind::Dos;
  // Lists and nested structures have no text form here: the attribute is written but empty, and no
  // error is raised.
  std::vector<int> list{1, 2};
  Point point;

  void VisitFields(FieldVisitor& visit) const {
    // The empty tag used throughout puts each field in flds under its name in lower case.
    visit.Field("Negative", negative, "");
    visit.Field("Big", big, "");
    visit.Field("Whole", whole, "");
    visit.Field("Tenth", tenth, "");
    visit.Field("Large", large, "");
    visit.Field("Tiny", tiny, "");
    visit.Field("Single", single, "");
    visit.Field("Nan", nan, "");
    visit.Field("Yes", yes, "");
    visit.Field("No", no, "");
    visit.Field("Absent", absent, "");
    visit.Field("Present", present, "");
    visit.Field("Text", text, "");
    visit.Field("Nothing", nothing, "");
    visit.Field("Kind", kind, "");
    visit.Field("List", list, "");
    visit.Field("Point", point, "");
  }
};

TEST_F(GenerateTest, RendersEachKindOfValue) {
  EventXML event;
  auto document = event.Generate({Action{"write", "t", {}, {}, {}, ValueRecord{}}});
  ASSERT_TRUE(document.has_value()) << document.error().message();
  // Attributes come in visiting order. Small and large doubles are written without an exponent, so
  // 1.5e-7 becomes 0.00000015, while absent values keep their attribute with empty text.
  EXPECT_EQ(event.Actions.at(0).Flds, (Flds{{{{"", "negative"}, "-5"},
                                             {{"", "big"}, "18446744073709551615"},
                                             {{"", "whole"}, "12"},
                                             {{"", "tenth"}, "0.1"},
                                             {{"", "large"}, "1000000000000000000000"},
                                             {{"", "tiny"}, "0.00000015"},
                                             {{"", "single"}, "0.1"},
                                             {{"", "nan"}, "NaN"},
                                             {{"", "yes"}, "true"},
                                             {{"", "no"}, "false"},
                                             {{"", "absent"}, ""},
                                             {{"", "present"}, "3"},
                                             {{"", "text"}, "texto"},
                                             {{"", "nothing"}, ""},
                                             {{"", "kind"}, "2"},
                                             {{"", "list"}, ""},
                                             {{"", "point"}, ""}}}));
}

struct FaultCase {
  std::string name;
  // Built when the suite is registered and shared by reference; the test hands Generate a copy, so
  // the case stays unchanged.
  Action action;
  std::string message;
};

class GenerateRefuses : public GenerateTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(GenerateRefuses, WithAnErrorAndNoDocument) {
  EventXML event;
  auto document = event.Generate({GetParam().action});
  ASSERT_FALSE(document.has_value());
  EXPECT_EQ(document.error().message(), GetParam().message);
  // The error is reported to the day's error log.
  EXPECT_NE(Logs().find("ERROR: " + GetParam().message), std::string::npos) << Logs();
}

// The first two cases concern the dbf flag, which needs an equals sign and a format made of a
// width or precision, without a letter as in -2d. The others would give a document that is
// incomplete or not well formed: an action with nothing to take fields from, a name that starts
// with a digit, and one name used twice in an element. Two fields clash only through the name in
// their tags; their own names, A and B, differ.
INSTANTIATE_TEST_SUITE_P(
    Cases, GenerateRefuses,
    ::testing::Values(
        FaultCase{"DbfFlagWithoutFormat",
                  {"write", "t", {}, {}, {}, Fields{{{"Numart", "A", "numart,key,dbf"}}}},
                  "la etiqueta event \"numart,key,dbf\" del campo Numart tiene la marca \"dbf\" "
                  "sin formato (se espera dbf=formato)"},
        FaultCase{"DbfFormatNotAWidth",
                  {"write", "t", {}, {}, {}, Fields{{{"Numart", "A", "numart,dbf=-2d"}}}},
                  "el formato dbf \"-2d\" del campo Numart no es valido (se espera por ejemplo "
                  "dbf=-20)"},
        FaultCase{"ActionWithoutRecord",
                  {"delete", "arts", {}, {}, {}, {}},
                  "la accion 1 (delete arts) no tiene un registro del cual generar sus campos"},
        FaultCase{"NameNotAnXmlName",
                  {"write", "t", {}, {}, {}, Fields{{{"N", "A", "1st,key"}}}},
                  "no se puede escribir el atributo \"1st\" de <keys>: no es un nombre XML "
                  "valido"},
        FaultCase{"NameTwiceInOneElement",
                  {"write", "t", {}, {}, {}, Fields{{{"A", "1", "x"}, {"B", "2", "x"}}}},
                  "no se puede escribir el atributo \"x\" dos veces en <flds>"}),
    [](const auto& test) { return test.param.name; });

TEST(WriteEvent, WritesWhatItReadsUnchanged) {
  // Written just as the writer does it, with separate closing tags, < as a named reference and an
  // empty ref, so the comparison can be exact. A self-closing element would read the same but come
  // back longer.
  const std::string document =
      R"(<event dev="PC1" usr="7" time="20190831142501" loc="1" ref="" type="ACTEXIST" )"
      R"(src="A100" version="1"><action cmd="write" tbl="arts"><dbf fld="NUMART" val="A100">)"
      R"(</dbf><keys numart="A100" y:b="&lt;"></keys><flds existencia="12"></flds></action>)"
      R"(<action cmd="delete" tbl="x"></action></event>)";
  auto event = ParseEvent(document);
  ASSERT_TRUE(event.has_value()) << event.error().message();
  // Unlike Generate, this leaves the time as it was read; otherwise the texts could not match.
  auto written = WriteEvent(*event);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(*written, document);
}

}  // namespace
}  // namespace qivo::location

/*
 * Checks the gob encoder and decoder against byte streams captured from Go, first for single
 * numbers, then for whole messages and then for malformed input. A stream is a run of
 * length-prefixed messages, in which a type's definition precedes its first value. Encoder and
 * Decoder therefore keep state, and one object must handle a stream from its start and in order.
 * Decoded values are read by field name through StringField, UintField and BytesField.
 */
#include "plugin/gob.hpp"

#include <gtest/gtest.h>

#include <climits>

#include "bytes.hpp"

namespace qivo::plugin::gob {
namespace {

using testing::Hex;
using testing::ToHex;

// Field order matters: the wire carries field numbers as steps from the previous field, and the
// encoder takes its values by position.
const StructType kRequest{"Request", {{"ServiceMethod", Plain::kString}, {"Seq", Plain::kUint}}};
const StructType kResponse{
    "Response",
    {{"ServiceMethod", Plain::kString}, {"Seq", Plain::kUint}, {"Error", Plain::kString}}};
const StructType kEventArgs{"EventArgs",
                            {{"TipoProcesamiento", Plain::kString},
                             {"TipoEvento", Plain::kString},
                             {"Evento", Plain::kBytes}}};
const StructType kEmpty{"", {}};

// Captured between a Go host and a Go plugin.
const std::string kRequestDefinition =
    Hex(R"(2f | ff81 03 01 01 07"Request" 01 ff82 00 01 02 01 0d"ServiceMethod" 01 0c 00 01
           03"Seq" 01 06 00 00 00)");
// 17 is the length, 23 bytes. ff82 is the type id 65, then 01 steps to the first field, 12 is its
// length of 18, and 00 ends the struct. Seq is zero and so is left out.
const std::string kFirstRequest = Hex(R"(17 | ff82 01 12"Plugin.FilterEvent" 00)");
// The 01 01 after the name steps on to Seq and gives its value 1, which makes the message two
// bytes longer.
const std::string kSecondRequest = Hex(R"(19 | ff82 01 12"Plugin.FilterEvent" 01 01 00)");
const std::string kEventArgsDefinition =
    Hex(R"(47 | ff83 03 01 01 09"EventArgs" 01 ff84 00 01 03 01 11"TipoProcesamiento" 01 0c 00
           01 0a"TipoEvento" 01 0c 00 01 06"Evento" 01 0a 00 00 00)");
const std::string kEventArgsValue = Hex(R"(0e | ff84 01 01"A" 01 01"B" 01 03 01 02 03 00)");
const std::string kResponseDefinition =
    Hex(R"(3a | ff81 03 01 01 08"Response" 01 ff82 00 01 03 01 0d"ServiceMethod" 01 0c 00 01
           03"Seq" 01 06 00 01 05"Error" 01 0c 00 00 00)");
const std::string kFirstResponse = Hex(R"(17 | ff82 01 12"Plugin.FilterEvent" 00)");
// 0a is the id 5, Go's built-in byte slice, which needs no definition. The 00 after it marks a
// value that is not a struct, and 05 counts the bytes.
const std::string kBytesReply = Hex(R"(08 | 0a 00 05 42 3a 01 02 03)");
const std::string kErrorResponse =
    Hex(R"(1f | ff82 01 12"Plugin.FilterEvent" 01 01 01 04"boom" 00)");
// A negative id announces a definition: ff83 is -66, so this defines type 66, which the value
// below names as ff84.
const std::string kEmptyDefinition = Hex("0a | ff83 03 01 02 ff84 00 00 00");
const std::string kEmptyValue = Hex("03 | ff84 00");

TEST(GobPrimitives, EncodeAsGoDoes) {
  struct UintCase {
    uint64_t value;
    std::string bytes;
  };
  // Values up to 127 take one byte. Larger ones start with the negated count of the big-endian
  // bytes that follow, so 256 is fe, meaning -2, then 01 00.
  for (const auto& c :
       {UintCase{0, "00"}, UintCase{127, "7f"}, UintCase{128, "ff 80"}, UintCase{256, "fe 01 00"},
        UintCase{65536, "fd 01 00 00"}, UintCase{UINT64_MAX, "f8 ff ff ff ff ff ff ff ff"}}) {
    std::string out;
    AppendUint(out, c.value);
    EXPECT_EQ(ToHex(out), ToHex(Hex(c.bytes))) << c.value;
    Reader reader(out);
    EXPECT_EQ(*reader.Uint(), c.value);
  }
  struct IntCase {
    int64_t value;
    std::string bytes;
  };
  // The sign goes into the lowest bit: 65 becomes 65 * 2 = 130, or ff 82, while -65 is
  // complemented to 64 first and becomes 64 * 2 + 1 = 129, or ff 81.
  for (const auto& c :
       {IntCase{0, "00"}, IntCase{3, "06"}, IntCase{-1, "01"}, IntCase{-65, "ff 81"},
        IntCase{65, "ff 82"}, IntCase{INT64_MIN, "f8 ff ff ff ff ff ff ff ff"}}) {
    std::string out;
    AppendInt(out, c.value);
    EXPECT_EQ(ToHex(out), ToHex(Hex(c.bytes))) << c.value;
    Reader reader(out);
    EXPECT_EQ(*reader.Int(), c.value);
  }
}

TEST(GobEncoder, WritesTheCapturedCallBytes) {
  // The same encoder is used for all three calls, since it remembers which types it has defined;
  // clearing out does not reset it. New types get ids in order of first use, 65 for Request and 66
  // for EventArgs.
  Encoder encoder;
  std::string out;
  encoder.EncodeStruct(out, kRequest,
                       {FieldValue::Text("Plugin.FilterEvent"), FieldValue::Uint(0)});
  EXPECT_EQ(ToHex(out), ToHex(kRequestDefinition + kFirstRequest));
  out.clear();
  encoder.EncodeStruct(out, kRequest,
                       {FieldValue::Text("Plugin.FilterEvent"), FieldValue::Uint(1)});
  EXPECT_EQ(ToHex(out), ToHex(kSecondRequest)) << "definitions go once per stream";
  out.clear();
  const std::string evento("\x01\x02\x03", 3);
  encoder.EncodeStruct(out, kEventArgs,
                       {FieldValue::Text("A"), FieldValue::Text("B"), FieldValue::Text(evento)});
  EXPECT_EQ(ToHex(out), ToHex(kEventArgsDefinition + kEventArgsValue));
}

TEST(GobEncoder, WritesTheCapturedReplyBytes) {
  Encoder encoder;
  std::string out;
  encoder.EncodeStruct(
      out, kResponse,
      {FieldValue::Text("Plugin.FilterEvent"), FieldValue::Uint(0), FieldValue::Text("")});
  encoder.EncodeSingleton(out, Plain::kBytes, FieldValue::Text(std::string("B:\x01\x02\x03", 5)));
  encoder.EncodeStruct(
      out, kResponse,
      {FieldValue::Text("Plugin.FilterEvent"), FieldValue::Uint(1), FieldValue::Text("boom")});
  // A failed call still has a body after its header, here a struct without fields.
  encoder.EncodeStruct(out, kEmpty, {});
  EXPECT_EQ(ToHex(out), ToHex(kResponseDefinition + kFirstResponse + kBytesReply + kErrorResponse +
                              kEmptyDefinition + kEmptyValue));
}

TEST(GobEncoder, WritesTheCapturedSingletons) {
  struct Case {
    Plain kind;
    FieldValue value;
    std::string bytes;
  };
  // Outside a struct a zero value is written out, so false and empty bytes end in 00 rather than
  // being left out.
  const Case cases[] = {
      {Plain::kString, FieldValue::Text("filter"), R"(09 | 0c 00 06"filter")"},
      {Plain::kUint, FieldValue::Uint(1), "03 | 06 00 01"},
      {Plain::kBool, FieldValue::Bool(true), "03 | 02 00 01"},
      {Plain::kBool, FieldValue::Bool(false), "03 | 02 00 00"},
      {Plain::kBytes, FieldValue::Text(""), "03 | 0a 00 00"},
  };
  for (const auto& c : cases) {
    Encoder encoder;
    std::string out;
    encoder.EncodeSingleton(out, c.kind, c.value);
    EXPECT_EQ(ToHex(out), ToHex(Hex(c.bytes)));
  }
}

TEST(GobDecoder, ReadsTheCapturedStreams) {
  Decoder calls;
  const std::string callBytes =
      kRequestDefinition + kFirstRequest + kSecondRequest + kEventArgsDefinition + kEventArgsValue;
  // DecodeBuffer moves this view past what it has read, so the string behind it must outlive the
  // loop of calls. Definitions are taken in on the way to the next value, and one call returns one
  // value.
  std::string_view stream = callBytes;
  auto first = calls.DecodeBuffer(stream);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*StringField(*first, "ServiceMethod"), "Plugin.FilterEvent");
  EXPECT_EQ(*UintField(*first, "Seq"), 0u);  // a zero field is left out and reads as zero
  auto second = calls.DecodeBuffer(stream);
  ASSERT_TRUE(second);
  EXPECT_EQ(*UintField(*second, "Seq"), 1u);
  auto args = calls.DecodeBuffer(stream);
  ASSERT_TRUE(args) << args.error().message();
  EXPECT_EQ(*StringField(*args, "TipoProcesamiento"), "A");
  EXPECT_EQ(*StringField(*args, "TipoEvento"), "B");
  EXPECT_EQ(*BytesField(*args, "Evento"), std::string("\x01\x02\x03", 3));
  EXPECT_TRUE(stream.empty());

  // The other direction needs its own decoder: its ids also start at 65 but stand for other types,
  // and defining an id twice is an error.
  Decoder replies;
  const std::string replyBytes = kResponseDefinition + kFirstResponse + kBytesReply +
                                 kErrorResponse + kEmptyDefinition + kEmptyValue;
  std::string_view replyStream = replyBytes;
  ASSERT_TRUE(replies.DecodeBuffer(replyStream));
  auto body = replies.DecodeBuffer(replyStream);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->kind, Value::Kind::kBytes);
  EXPECT_EQ(body->text, std::string("B:\x01\x02\x03", 5));
  auto failed = replies.DecodeBuffer(replyStream);
  ASSERT_TRUE(failed);
  EXPECT_EQ(*StringField(*failed, "Error"), "boom");
  auto empty = replies.DecodeBuffer(replyStream);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->kind, Value::Kind::kStruct);
  EXPECT_TRUE(empty->fieldNames.empty());
}

TEST(GobDecoder, ReadsTypesDefinedAfterTheTypesThatUseThem) {
  // Written by Go's encoding/gob for
  //   type T struct { Items []int; Tags map[string]int; Par [2]uint; F float64; Sub *S }
  //   type S struct { Name string; Ok bool }
  //   T{[]int{1, -3}, map[string]int{"a": 3}, [2]uint{0, 9}, 42, &S{"x", true}}
  // Go defines T before the slice, map, array and struct types of its fields.
  const std::string bytes = Hex(
      "3cff81030101015401ff8200010501054974656d7301ff840001045461677301ff8600010350617201ff88000101"
      "46010800010353756201ff8a00000013ff83020101055b5d696e7401ff8400010400001eff850401010e6d6170"
      "5b737472696e675d696e7401ff8600010c0104000017ff87010101075b325d75696e7401ff8800010601040000"
      "1fff89030101015301ff8a00010201044e616d65010c0001024f6b01020000001bff820102020501010161060102"
      "000901fe45400101017801010000");
  Decoder decoder;
  std::string_view view = bytes;
  auto decoded = decoder.DecodeBuffer(view);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_TRUE(view.empty());
  const Value* items = decoded->Field("Items");
  ASSERT_NE(items, nullptr);
  ASSERT_EQ(items->items.size(), 2u);
  EXPECT_EQ(items->items[0].integer, 1);
  EXPECT_EQ(items->items[1].integer, -3);
  const Value* tags = decoded->Field("Tags");
  ASSERT_NE(tags, nullptr);
  ASSERT_EQ(tags->kind, Value::Kind::kMap);
  // A map is flattened into keys and values in turn, so one entry gives two items.
  ASSERT_EQ(tags->items.size(), 2u);
  EXPECT_EQ(tags->items[0].text, "a");
  EXPECT_EQ(tags->items[1].integer, 3);
  const Value* pair = decoded->Field("Par");
  ASSERT_NE(pair, nullptr);
  ASSERT_EQ(pair->items.size(), 2u);
  EXPECT_EQ(pair->items[1].unsignedInteger, 9u);
  const Value* real = decoded->Field("F");
  ASSERT_NE(real, nullptr);
  // Gob sends a float's bits with the bytes reversed, which shortens round numbers: 42 is
  // 0x4045000000000000 and travels as fe 45 40.
  EXPECT_DOUBLE_EQ(real->real, 42.0);
  // Pointers leave no trace on the wire; the struct pointed to is read as an ordinary nested
  // struct.
  const Value* sub = decoded->Field("Sub");
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(*StringField(*sub, "Name"), "x");
  ASSERT_NE(sub->Field("Ok"), nullptr);
  EXPECT_TRUE(sub->Field("Ok")->boolean);
}

// One message: its content in hex notation, prefixed with its length.
std::string Message(std::string_view content) {
  const std::string bytes = Hex(content);
  std::string out;
  // The prefix is itself a gob integer and can take several bytes: the deep value below has 2 +
  // 200 + 101 = 303 bytes, so its prefix is fe 01 2f.
  AppendUint(out, bytes.size());
  return out + bytes;
}

TEST(GobDecoder, RefusesWhatIsNotGob) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;
  };
  // T(65) {Next []T(66)} and a value nested 100 levels deep.
  std::string nested =
      Message(R"(ff81 03 01 01 01"T" 01 ff82 00 01 01 01 04"Next" 01 ff84 00 00 00)") +
      Message("ff83 02 01 02 ff84 00 01 ff82 00 00");
  std::string deep = "ff82";
  // Each 01 01 steps to Next and opens a list of one element, which is again a T.
  for (int i = 0; i < 100; ++i) deep += " 01 01";
  // One end mark for each of the 100 inner structs and one for the outermost, so the message is
  // well formed and fails for its depth alone.
  for (int i = 0; i < 101; ++i) deep += " 00";
  nested += Message(deep);

  // HugeLength announces 0x40000000 bytes with none following, so its message shows that the
  // length is refused before any content is awaited. In TextBeyondMessage the text claims 127
  // bytes where one is left, and in LongInteger f0 claims a 16-byte number, where 8 is the most.
  const Case cases[] = {
      {"ZeroLength", Hex("00"), "unexpected EOF"},
      {"Truncated", Hex("05 0c 00 06"), "unexpected EOF"},
      {"UnknownType", Message("ffb4 00"), "gob: unknown type id or corrupted data"},
      {"Interface", Message("10 00 00"), "gob: interface values are not supported"},
      {"PredefinedRedefined", Message("03 03 01 02 0a 00 00"), "gob: duplicate type received"},
      {"Redefined", kEmptyDefinition + kEmptyDefinition, "gob: duplicate type received"},
      {"SingletonDelta", Message("0c 01 00"),
       "gob: decode: corrupted data: non-zero delta for singleton"},
      {"ExtraData", Message("06 00 01 01"), "gob: extra data in buffer"},
      {"FieldOutOfRange", kEventArgsDefinition + Message("ff84 04 00"),
       "gob: unknown type id or corrupted data"},
      {"TextBeyondMessage", Message("0a 00 7f 10"), "unexpected EOF"},
      {"HugeLength", Hex("fc 40 00 00 00"), "gob: message too big"},
      {"LongInteger", Message("f0"), "gob: encoded unsigned integer out of range"},
      {"TooDeep", nested, "gob: value nested too deeply"},
      {"TwoShapes", Message("ff83 02 01 02 ff84 00 00 04 01 02 ff84 00 00 00"),
       "gob: unknown type id or corrupted data"},
      {"UndefinedFieldType",
       Message(R"(ff81 03 01 01 01"T" 01 ff82 00 01 01 01 01"X" 01 ff90 00 00 00)") +
           Message("ff82 01 00 00"),
       "gob: unknown type id or corrupted data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string_view view = c.bytes;
    Decoder decoder;
    // Decoding goes on until an error or the end of the input, so a fault behind a good value
    // would count too.
    auto decoded = decoder.DecodeBuffer(view);
    while (decoded && !view.empty()) decoded = decoder.DecodeBuffer(view);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().message(), c.error);
  }
}

TEST(GobValues, TakeFieldsByNameWithGosTypeRules) {
  Decoder decoder;
  const std::string bytes = kEventArgsDefinition + kEventArgsValue;
  std::string_view view = bytes;
  auto args = decoder.DecodeBuffer(view);
  ASSERT_TRUE(args);
  // A name the struct does not have reads as empty, just like a zero field that was left out, so
  // the two cannot be told apart here.
  EXPECT_EQ(*StringField(*args, "Ausente"), "");
  // A field that is present must have the right kind: a string is not accepted as bytes, and the
  // error names the field.
  auto mixed = BytesField(*args, "TipoEvento");
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().message(), "gob: decoding into []byte (TipoEvento): wire type is string");
  auto notUnsigned = UintField(*args, "Evento");
  ASSERT_FALSE(notUnsigned);
}

}  // namespace
}  // namespace qivo::plugin::gob

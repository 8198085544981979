/*
 * Writes plain records as gob messages and reads gob messages back into generic values. A message
 * is a byte count followed by content that starts with a signed type id: negative introduces a
 * type definition, positive a value. Decode pulls one message at a time from the caller's source;
 * message() passes definitions to defineType, which fills types_, and values to structValue or
 * value, which call each other and look ids up in types_. The encoder mirrors this by sending a
 * struct's definition just before its first value. Both tables belong to one stream, so messages
 * must be handled in stream order by the same object.
 */
#include "plugin/gob.hpp"

#include <bit>
#include <cstring>

namespace qivo::plugin::gob {
namespace {

using base::Error;

// Go's own texts for these faults, so a log reads the same whichever side found them.
const Error kCorrupt("gob: unknown type id or corrupted data");
const Error kShort("unexpected EOF");

// Bounds the recursion of value() and structValue(). A peer's type may refer to itself, so without
// a limit a small message could exhaust the stack.
constexpr int kMaxDepth = 64;

// Maps an encoder kind to the predefined id the peer already knows, so plain kinds need no type
// definition. The return after the switch is reached only by a number outside the enum.
int64_t PlainId(Plain kind) {
  switch (kind) {
    case Plain::kBool:
      return kBoolId;
    case Plain::kInt:
      return kIntId;
    case Plain::kUint:
      return kUintId;
    case Plain::kBytes:
      return kBytesId;
    case Plain::kString:
      return kStringId;
  }
  return kStringId;
}

// Decides which fields EncodeStruct skips. It must look at the same member of FieldValue that
// AppendPlain writes for that kind, or a non-zero field would be dropped without an error.
bool IsZero(Plain kind, const FieldValue& value) {
  switch (kind) {
    case Plain::kBool:
    case Plain::kUint:
      return value.unsignedInteger == 0;
    case Plain::kInt:
      return value.integer == 0;
    case Plain::kBytes:
    case Plain::kString:
      return value.text.empty();
  }
  return true;
}

// Writes the value alone, without id or field delta; the callers put those in front. A bool shares
// unsignedInteger with kUint but is reduced to 0 or 1 here.
void AppendPlain(std::string& out, Plain kind, const FieldValue& value) {
  switch (kind) {
    case Plain::kBool:
      AppendUint(out, value.unsignedInteger != 0 ? 1 : 0);
      break;
    case Plain::kUint:
      AppendUint(out, value.unsignedInteger);
      break;
    case Plain::kInt:
      AppendInt(out, value.integer);
      break;
    case Plain::kBytes:
    case Plain::kString:
      AppendBytes(out, value.text);
      break;
  }
}

// Frames one message: its byte count, then its content.
void AppendMessage(std::string& out, std::string_view content) {
  AppendUint(out, content.size());
  out.append(content);
}

// Walks the fields of a struct value: for each field present calls `field(index)`, which must
// consume the field's value.
template <class OnField>
base::Status WalkStruct(Reader& reader, std::size_t fieldCount, OnField&& field) {
  // Starts one before field 0 and relies on unsigned wrap-around: a first delta of 1 gives index
  // 0. Deltas 1 and 2 therefore visit fields 0 and 2, and a delta of 0 ends the struct.
  uint64_t index = static_cast<uint64_t>(-1);
  for (;;) {
    auto delta = reader.Uint();
    if (!delta) return delta.error();
    if (*delta == 0) return {};
    // Checked before the addition, so that a huge delta cannot wrap index round to a small,
    // valid-looking field number.
    if (*delta > fieldCount) return kCorrupt;
    index += *delta;
    if (index >= fieldCount) return kCorrupt;
    if (auto done = field(static_cast<std::size_t>(index)); !done) return done;
  }
}

// A count of elements that follow; each takes at least one byte, so a count beyond what is
// left is corrupt (and never makes us reserve room for it).
base::Result<uint64_t> Count(Reader& reader, uint64_t perElement = 1) {
  auto count = reader.Uint();
  if (!count) return count.error();
  // Dividing what is left, instead of multiplying the count, keeps the test free of overflow. With
  // 10 bytes left and 2 per element, 5 passes and 6 is corrupt.
  if (*count > reader.Remaining() / perElement) return kCorrupt;
  return *count;
}

}  // namespace

// --- primitives -------------------------------------------------------------------------------

void AppendUint(std::string& out, uint64_t value) {
  // Values below 128 are their own single byte. Larger ones get a byte holding the negated length,
  // then the value in big-endian order without leading zero bytes: 300 is 0x012C, written as FE 01
  // 2C.
  if (value < 128) {
    out.push_back(static_cast<char>(value));
    return;
  }
  char bytes[8];
  int n = 0;
  while (value != 0) {
    // Fills the buffer from its end, lowest byte first, so the n bytes used finish in big-endian
    // order at bytes + 8 - n. Eight bytes suffice for any uint64_t.
    bytes[7 - n] = static_cast<char>(value & 0xff);
    value >>= 8;
    ++n;
  }
  out.push_back(static_cast<char>(-n));
  out.append(bytes + 8 - n, static_cast<std::size_t>(n));
}

// Keeps the sign in bit 0 and the magnitude above it, so small negative numbers stay short: 3
// becomes 6, and -3 becomes (2 << 1) | 1 = 5. Complementing instead of negating also covers the
// smallest int64_t.
void AppendInt(std::string& out, int64_t value) {
  const uint64_t u =
      value < 0 ? (~static_cast<uint64_t>(value) << 1) | 1 : static_cast<uint64_t>(value) << 1;
  AppendUint(out, u);
}

void AppendBytes(std::string& out, std::string_view bytes) {
  AppendUint(out, bytes.size());
  out.append(bytes);
}

// Reverses AppendUint. Running out of bytes gives kShort, whether at the first byte or within the
// number. Encodings longer than necessary are accepted: FF 05 reads as 5.
base::Result<uint64_t> Reader::Uint() {
  if (position_ >= bytes_.size()) return kShort;
  const auto first = static_cast<unsigned char>(bytes_[position_++]);
  if (first < 128) return uint64_t{first};
  // The first byte is the negated length as a signed byte, so FE means 256 - 254 = 2 bytes.
  // Anything from 128 to 247 would mean more than 8 bytes and cannot fit the result.
  const int n = 256 - first;
  if (n > 8) return Error("gob: encoded unsigned integer out of range");
  if (bytes_.size() - position_ < static_cast<std::size_t>(n)) return kShort;
  uint64_t value = 0;
  for (int i = 0; i < n; ++i) {
    value = (value << 8) | static_cast<unsigned char>(bytes_[position_++]);
  }
  return value;
}

// Undoes AppendInt: bit 0 tells whether to complement the rest. For 5, half is 2 and ~2 is -3.
base::Result<int64_t> Reader::Int() {
  auto u = Uint();
  if (!u) return u.error();
  const uint64_t half = *u >> 1;
  return static_cast<int64_t>((*u & 1) != 0 ? ~half : half);
}

// The view returned points into the message being read, which Decode frees when it moves on.
// Callers that keep the text must copy it, as value() and defineType() do.
base::Result<std::string_view> Reader::Bytes() {
  auto size = Uint();
  if (!size) return size.error();
  // Comparing with Remaining() before the cast ensures that the length fits size_t and that substr
  // cannot silently return fewer bytes than announced.
  if (*size > Remaining()) return kShort;
  const std::string_view bytes = bytes_.substr(position_, static_cast<std::size_t>(*size));
  position_ += bytes.size();
  return bytes;
}

base::Result<double> Reader::Float() {
  auto u = Uint();
  if (!u) return u.error();
  // Go sends a float's bits byte-reversed, so that small whole numbers encode short.
  uint64_t bits = 0;
  uint64_t reversed = *u;
  // Moves the lowest byte of the number to the top, eight times. 1.0 has the bits 3FF0000000000000
  // and arrives as F03F; the loop takes 3F, then F0, then six zero bytes.
  for (int i = 0; i < 8; ++i) {
    bits = (bits << 8) | (reversed & 0xff);
    reversed >>= 8;
  }
  return std::bit_cast<double>(bits);
}

// --- values -----------------------------------------------------------------------------------

const Value* Value::Field(std::string_view name) const {
  for (std::size_t i = 0; i < fieldNames.size(); ++i) {
    if (fieldNames[i] == name) return &fieldValues[i];
  }
  return nullptr;
}

std::string_view KindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::kBool:
      return "bool";
    case Value::Kind::kInt:
      return "int";
    case Value::Kind::kUint:
      return "uint";
    case Value::Kind::kFloat:
      return "float";
    case Value::Kind::kComplex:
      return "complex";
    case Value::Kind::kBytes:
      return "[]byte";
    case Value::Kind::kString:
      return "string";
    case Value::Kind::kStruct:
      return "struct";
    case Value::Kind::kList:
      return "slice";
    case Value::Kind::kMap:
      return "map";
  }
  return "?";
}

// Used both for the record itself and for its fields. A []byte sent for a string field Name reads
// "gob: decoding into string (Name): wire type is []byte".
base::Status ExpectKind(const Value& value, Value::Kind kind, std::string_view what) {
  if (value.kind == kind) return {};
  return Error("gob: decoding into " + std::string(KindName(kind)) + " (" + std::string(what) +
               "): wire type is " + std::string(KindName(value.kind)));
}

// A record that is not a struct is an error, not an absent field; the kind must be checked first
// because Field() would simply find nothing in other kinds.
base::Result<std::string> StringField(const Value& record, std::string_view name) {
  if (auto ok = ExpectKind(record, Value::Kind::kStruct, name); !ok) return ok.error();
  const Value* field = record.Field(name);
  if (field == nullptr) return std::string();
  if (auto ok = ExpectKind(*field, Value::Kind::kString, name); !ok) return ok.error();
  return field->text;
}

// Also accepts fields whose Go type encodes itself, since value() delivers those opaque bytes as
// kBytes.
base::Result<std::string> BytesField(const Value& record, std::string_view name) {
  if (auto ok = ExpectKind(record, Value::Kind::kStruct, name); !ok) return ok.error();
  const Value* field = record.Field(name);
  if (field == nullptr) return std::string();
  if (auto ok = ExpectKind(*field, Value::Kind::kBytes, name); !ok) return ok.error();
  return field->text;
}

base::Result<uint64_t> UintField(const Value& record, std::string_view name) {
  if (auto ok = ExpectKind(record, Value::Kind::kStruct, name); !ok) return ok.error();
  const Value* field = record.Field(name);
  if (field == nullptr) return uint64_t{0};
  if (auto ok = ExpectKind(*field, Value::Kind::kUint, name); !ok) return ok.error();
  return field->unsignedInteger;
}

// --- decoder ----------------------------------------------------------------------------------

base::Result<Value> Decoder::Decode(const ReadExactly& read) {
  for (;;) {
    unsigned char first = 0;
    if (auto ok = read(reinterpret_cast<char*>(&first), 1); !ok) return ok.error();
    uint64_t size = first;
    if (first >= 128) {
      const int n = 256 - first;
      if (n > 8) return Error("gob: encoded unsigned integer out of range");
      unsigned char bytes[8];
      if (auto ok = read(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(n)); !ok) {
        return ok.error();
      }
      size = 0;
      for (int i = 0; i < n; ++i) size = (size << 8) | bytes[i];
    }
    // Content holds at least a type id, so an empty message cannot be valid.
    if (size == 0) return kShort;
    // Must come before the allocation: the count is the peer's claim, and the buffer is reserved
    // in full before any content has arrived.
    if (size > kMaxMessageSize) return Error("gob: message too big");
    std::string content(static_cast<std::size_t>(size), '\0');
    if (auto ok = read(content.data(), content.size()); !ok) return ok.error();
    auto result = message(content);
    if (!result) return result.error();
    // An empty optional means the message was a type definition; the loop then goes on to the next
    // message until a value arrives.
    if (*result) return std::move(**result);
  }
}

// Removes what it reads from the front of `bytes`, so repeated calls take successive values. If
// the buffer ends after a type definition, the next read finds too little and the call fails with
// kShort.
base::Result<Value> Decoder::DecodeBuffer(std::string_view& bytes) {
  return Decode([&bytes](char* buffer, std::size_t size) -> base::Status {
    if (bytes.size() < size) return kShort;
    std::memcpy(buffer, bytes.data(), size);
    bytes.remove_prefix(size);
    return {};
  });
}

// Handles the content of one message: empty optional for a definition, a Value otherwise. In both
// cases the content must be used up exactly; leftover bytes mean sender and reader disagree about
// the layout.
base::Result<std::optional<Value>> Decoder::message(std::string_view content) {
  Reader reader(content);
  auto id = reader.Int();
  if (!id) return id.error();
  if (*id < 0) {
    if (auto defined = defineType(-*id, reader); !defined) return defined.error();
    if (reader.Remaining() != 0) return kCorrupt;
    return std::optional<Value>();
  }
  if (*id == 0) return kCorrupt;
  const auto type = types_.find(*id);
  // Only a placeholder, since both branches below assign it. An unknown id takes the else branch,
  // where value() fails to find it and reports corruption.
  base::Result<Value> result = kCorrupt;
  // A top-level struct begins directly with its first field delta. Reading a singleton's zero
  // delta here would be taken for the end of the struct.
  if (type != types_.end() && type->second.shape == WireType::Shape::kStruct) {
    result = structValue(type->second, reader, 0);
  } else {
    // Everything but a struct travels as a "singleton": a zero field delta, then the value.
    auto delta = reader.Uint();
    if (!delta) return delta.error();
    if (*delta != 0) return Error("gob: decode: corrupted data: non-zero delta for singleton");
    result = value(*id, reader, 0);
  }
  if (!result) return result.error();
  if (reader.Remaining() != 0) return Error("gob: extra data in buffer");
  return std::optional<Value>(std::move(*result));
}

// Reads a wireType, a struct of which exactly one field is set; that field's number tells the
// shape. Ids below kFirstUserId are reserved, and a known id is refused so that a type cannot
// change in mid-stream.
base::Status Decoder::defineType(int64_t id, Reader& reader) {
  if (id < kFirstUserId || types_.contains(id)) return Error("gob: duplicate type received");

  WireType type;
  int shapes = 0;
  // CommonType {Name string; Id int}: only the name matters to nobody here, so both are read
  // and dropped.
  auto commonType = [&reader]() -> base::Status {
    return WalkStruct(reader, 2, [&reader](std::size_t field) -> base::Status {
      if (field == 0) {
        auto name = reader.Bytes();
        return name ? base::Status{} : base::Status(name.error());
      }
      auto typeId = reader.Int();
      return typeId ? base::Status{} : base::Status(typeId.error());
    });
  };
  // The id is stored unchecked, because a type may refer to itself or to one defined in a later
  // message. value() resolves it when data arrives; an id left at 0 fails there as corrupt.
  auto typeIdInto = [&reader](int64_t& target) -> base::Status {
    auto typeId = reader.Int();
    if (!typeId) return typeId.error();
    target = *typeId;
    return {};
  };

  auto done = WalkStruct(reader, 7, [&](std::size_t field) -> base::Status {
    ++shapes;
    switch (field) {
      case 0:  // ArrayT {CommonType; Elem; Len}
        type.shape = WireType::Shape::kArray;
        return WalkStruct(reader, 3, [&](std::size_t f) -> base::Status {
          if (f == 0) return commonType();
          return typeIdInto(f == 1 ? type.elem : type.length);
        });
      case 1:  // SliceT {CommonType; Elem}
        type.shape = WireType::Shape::kSlice;
        return WalkStruct(reader, 2, [&](std::size_t f) -> base::Status {
          return f == 0 ? commonType() : typeIdInto(type.elem);
        });
      case 2:  // StructT {CommonType; Field []*fieldType}
        type.shape = WireType::Shape::kStruct;
        return WalkStruct(reader, 2, [&](std::size_t f) -> base::Status {
          if (f == 0) return commonType();
          auto count = Count(reader);
          if (!count) return count.error();
          for (uint64_t i = 0; i < *count; ++i) {
            // Fresh for each entry, as fields absent from the stream must read as zero and not
            // keep the previous entry's name or id.
            FieldType fieldType;
            auto read = WalkStruct(reader, 2, [&](std::size_t ff) -> base::Status {
              if (ff == 1) return typeIdInto(fieldType.id);
              auto name = reader.Bytes();
              if (!name) return name.error();
              fieldType.name = std::string(*name);
              return {};
            });
            if (!read) return read;
            // The order of arrival matters: the position in this vector is the field number that
            // the deltas of later values count in.
            type.fields.push_back(std::move(fieldType));
          }
          return {};
        });
      case 3:  // MapT {CommonType; Key; Elem}
        type.shape = WireType::Shape::kMap;
        return WalkStruct(reader, 3, [&](std::size_t f) -> base::Status {
          if (f == 0) return commonType();
          return typeIdInto(f == 1 ? type.key : type.elem);
        });
      default:  // GobEncoder, BinaryMarshaler, TextMarshaler {CommonType}: opaque bytes
        type.shape = WireType::Shape::kEncoded;
        return WalkStruct(reader, 1, [&](std::size_t) { return commonType(); });
    }
  });
  if (!done) return done;
  // No shape at all would leave the default kStruct without fields, and two would mix their
  // members, so both are refused before the type is stored.
  if (shapes != 1) return kCorrupt;
  types_.emplace(id, std::move(type));
  return {};
}

// Reads one value of type `id` without any leading delta. Predefined ids are handled in the
// switch; others are looked up in types_ and read by shape. Each nested list or map adds one to
// depth, a nested struct two, one here and one in structValue.
base::Result<Value> Decoder::value(int64_t id, Reader& reader, int depth) {
  if (depth > kMaxDepth) return Error("gob: value nested too deeply");
  Value result;
  switch (id) {
    case kBoolId: {
      auto u = reader.Uint();
      if (!u) return u.error();
      result.kind = Value::Kind::kBool;
      result.boolean = *u != 0;
      return result;
    }
    case kIntId: {
      auto i = reader.Int();
      if (!i) return i.error();
      result.kind = Value::Kind::kInt;
      result.integer = *i;
      return result;
    }
    case kUintId: {
      auto u = reader.Uint();
      if (!u) return u.error();
      result.kind = Value::Kind::kUint;
      result.unsignedInteger = *u;
      return result;
    }
    case kFloatId:
    // A complex number is two floats in a row, real part first.
    case kComplexId: {
      auto real = reader.Float();
      if (!real) return real.error();
      result.kind = Value::Kind::kFloat;
      result.real = *real;
      if (id == kComplexId) {
        auto imaginary = reader.Float();
        if (!imaginary) return imaginary.error();
        result.kind = Value::Kind::kComplex;
        result.imaginary = *imaginary;
      }
      return result;
    }
    case kBytesId:
    case kStringId: {
      auto bytes = reader.Bytes();
      if (!bytes) return bytes.error();
      result.kind = id == kBytesId ? Value::Kind::kBytes : Value::Kind::kString;
      result.text = std::string(*bytes);
      return result;
    }
    case kInterfaceId:
      // net/rpc between the agent and its plugins never carries interface values.
      return Error("gob: interface values are not supported");
    default:
      break;
  }
  const auto found = types_.find(id);
  if (found == types_.end()) return kCorrupt;
  // The reference stays valid through the recursion because reading values does not change types_;
  // only defineType does, and it runs on separate messages.
  const WireType& type = found->second;
  switch (type.shape) {
    case WireType::Shape::kStruct:
      return structValue(type, reader, depth + 1);
    case WireType::Shape::kArray:
    case WireType::Shape::kSlice: {
      auto count = Count(reader);
      if (!count) return count.error();
      // A Go array has a fixed length, which the definition announced; the count is sent all the
      // same and has to agree. Slices take any count.
      if (type.shape == WireType::Shape::kArray && static_cast<int64_t>(*count) != type.length) {
        return Error("gob: length mismatch in decodeArray");
      }
      result.kind = Value::Kind::kList;
      result.items.reserve(static_cast<std::size_t>(*count));
      for (uint64_t i = 0; i < *count; ++i) {
        auto item = value(type.elem, reader, depth + 1);
        if (!item) return item.error();
        result.items.push_back(std::move(*item));
      }
      return result;
    }
    case WireType::Shape::kMap: {
      // An entry needs at least one byte for its key and one for its element, hence 2 per entry.
      auto count = Count(reader, 2);
      if (!count) return count.error();
      result.kind = Value::Kind::kMap;
      result.items.reserve(static_cast<std::size_t>(*count) * 2);
      for (uint64_t i = 0; i < *count; ++i) {
        auto key = value(type.key, reader, depth + 1);
        if (!key) return key.error();
        auto element = value(type.elem, reader, depth + 1);
        if (!element) return element.error();
        result.items.push_back(std::move(*key));
        result.items.push_back(std::move(*element));
      }
      return result;
    }
    case WireType::Shape::kEncoded: {
      auto bytes = reader.Bytes();
      if (!bytes) return bytes.error();
      result.kind = Value::Kind::kBytes;
      result.text = std::string(*bytes);
      return result;
    }
  }
  return kCorrupt;
}

base::Result<Value> Decoder::structValue(const WireType& type, Reader& reader, int depth) {
  if (depth > kMaxDepth) return Error("gob: value nested too deeply");
  Value result;
  result.kind = Value::Kind::kStruct;
  // The deltas are checked against the number of fields in the definition, so index is always
  // valid here. Fields the peer left out are simply missing from the result.
  auto done = WalkStruct(reader, type.fields.size(), [&](std::size_t index) -> base::Status {
    auto field = value(type.fields[index].id, reader, depth + 1);
    if (!field) return field.error();
    // Name and value are added together and only after the value was read, because Field() relies
    // on equal positions in both vectors.
    result.fieldNames.push_back(type.fields[index].name);
    result.fieldValues.push_back(std::move(*field));
    return {};
  });
  if (!done) return done.error();
  return result;
}

// --- encoder ----------------------------------------------------------------------------------

void Encoder::EncodeStruct(std::string& out, const StructType& type,
                           const std::vector<FieldValue>& values) {
  // The key is the address of `type`, so two equal StructTypes at different addresses count as two
  // types and get separate ids.
  auto [entry, isNew] = sent_.try_emplace(&type, 0);
  if (isNew) {
    entry->second = nextId_++;
    const int64_t id = entry->second;
    std::string definition;
    // The negative id marks a definition. The first type has id 65, so -65 goes out as FF 81, and
    // the decoder negates it back to 65.
    AppendInt(definition, -id);
    AppendUint(definition, 3);  // wireType field 2: StructT
    AppendUint(definition, 1);  // structType field 0: CommonType
    // Last field number written within CommonType. An empty name is left out, so the delta to Id,
    // field 1, is 1 after a name and 1 - (-1) = 2 without one.
    int64_t previous = -1;
    if (!type.name.empty()) {
      AppendUint(definition, 1);
      AppendBytes(definition, type.name);
      previous = 0;
    }
    AppendUint(definition, static_cast<uint64_t>(1 - previous));
    AppendInt(definition, id);
    AppendUint(definition, 0);  // end of CommonType
    if (!type.fields.empty()) {
      AppendUint(definition, 1);  // structType field 1: Field
      AppendUint(definition, type.fields.size());
      for (const auto& [name, kind] : type.fields) {
        // Each entry is a small struct of its own: delta 1 to the name, delta 1 to the type id,
        // then 0 to end it.
        AppendUint(definition, 1);
        AppendBytes(definition, name);
        AppendUint(definition, 1);
        AppendInt(definition, PlainId(kind));
        AppendUint(definition, 0);
      }
    }
    AppendUint(definition, 0);  // end of structType
    AppendUint(definition, 0);  // end of wireType
    // The definition is framed as a message of its own and must come before the value, since the
    // decoder looks the id up when the value arrives.
    AppendMessage(out, definition);
  }

  std::string content;
  std::size_t size = 16;
  // An estimate that saves reallocations: text plus room for a delta and a number or length per
  // field. A wrong guess costs only speed.
  for (const auto& value : values) size += value.text.size() + 10;
  content.reserve(size);
  AppendInt(content, entry->second);
  int64_t previous = -1;
  // Stops at the shorter list: fields without a value are left out like zero ones, and surplus
  // values are ignored.
  for (std::size_t i = 0; i < type.fields.size() && i < values.size(); ++i) {
    const Plain kind = type.fields[i].second;
    if (IsZero(kind, values[i])) continue;  // Go leaves zero values out
    // Distance from the last field written, not from the last one looked at. With fields 0 and 2
    // set and 1 zero, the deltas are 1 and 2.
    AppendUint(content, static_cast<uint64_t>(static_cast<int64_t>(i) - previous));
    AppendPlain(content, kind, values[i]);
    previous = static_cast<int64_t>(i);
  }
  // Ends the struct. It is needed even if all fields were zero; the content is then just the id
  // and this 0.
  AppendUint(content, 0);
  AppendMessage(out, content);
}

// Unlike a struct field, a zero value is still written, because the decoder expects one after the
// zero delta. The string "ok" becomes 05 0C 00 02 6F 6B: count, id 6 as 12, delta, length, text.
void Encoder::EncodeSingleton(std::string& out, Plain kind, const FieldValue& value) {
  std::string content;
  content.reserve(value.text.size() + 16);
  AppendInt(content, PlainId(kind));
  AppendUint(content, 0);
  AppendPlain(content, kind, value);
  AppendMessage(out, content);
}

}  // namespace qivo::plugin::gob

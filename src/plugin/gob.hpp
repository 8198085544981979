#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

// Go's gob encoding, as net/rpc uses it between the agent and its plugins: one encoder and one
// decoder per stream direction, each with its own table of type ids.
//
// The encoder writes the few record shapes the plugin calls need (structs of plain fields and
// plain singletons). The decoder reads any value a peer sends, whatever ids it picked, into a
// generic Value; callers then take the fields they know by name.
namespace qivo::plugin::gob {

// Predefined type ids.
enum TypeId : int64_t {
  kBoolId = 1,
  kIntId = 2,
  kUintId = 3,
  kFloatId = 4,
  kBytesId = 5,
  kStringId = 6,
  kComplexId = 7,
  kInterfaceId = 8,
  kFirstUserId = 64,
};

// The largest message accepted from a peer. Events are XML documents of a few kilobytes; a
// length far beyond any of them is a corrupt stream, not a message to wait for.
inline constexpr uint64_t kMaxMessageSize = 64ULL << 20;

// --- primitives -------------------------------------------------------------------------------

void AppendUint(std::string& out, uint64_t value);
void AppendInt(std::string& out, int64_t value);
void AppendBytes(std::string& out, std::string_view bytes);  // also strings

// Reads primitives from one message's bytes.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  [[nodiscard]] base::Result<uint64_t> Uint();
  [[nodiscard]] base::Result<int64_t> Int();
  [[nodiscard]] base::Result<std::string_view> Bytes();
  [[nodiscard]] base::Result<double> Float();
  [[nodiscard]] std::size_t Remaining() const { return bytes_.size() - position_; }

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
};

// --- values read from a peer -------------------------------------------------------------------

struct Value {
  enum class Kind : uint8_t {
    kBool,
    kInt,
    kUint,
    kFloat,
    kComplex,
    kBytes,
    kString,
    kStruct,
    kList,
    kMap
  };
  Kind kind = Kind::kStruct;
  bool boolean = false;
  int64_t integer = 0;
  uint64_t unsignedInteger = 0;
  double real = 0;
  double imaginary = 0;
  std::string text;  // kBytes, kString
  // kStruct: the fields sent (Go leaves zero values out), names and values side by side.
  std::vector<std::string> fieldNames;
  std::vector<Value> fieldValues;
  std::vector<Value> items;  // kList; kMap: key, value, key, value...

  // A struct's field by name; nullptr when absent (Go leaves zero values out).
  [[nodiscard]] const Value* Field(std::string_view name) const;
};

[[nodiscard]] std::string_view KindName(Value::Kind kind);

// Typed access in Go's decoding rules: a missing field is the zero value; string and []byte do
// not mix, nor int and uint. `what` names the value in the error text.
[[nodiscard]] base::Result<std::string> StringField(const Value& record, std::string_view name);
[[nodiscard]] base::Result<std::string> BytesField(const Value& record, std::string_view name);
[[nodiscard]] base::Result<uint64_t> UintField(const Value& record, std::string_view name);
[[nodiscard]] base::Status ExpectKind(const Value& value, Value::Kind kind, std::string_view what);

// A source of bytes for the decoder: fills exactly `size` bytes or fails (end of stream too).
using ReadExactly = std::function<base::Status(char* buffer, std::size_t size)>;

class Decoder {
 public:
  // Reads messages until the next value: type definitions on the way are kept for this stream.
  [[nodiscard]] base::Result<Value> Decode(const ReadExactly& read);
  // Decodes the messages held in `bytes`, which must end with a value (for tests and fuzzing).
  [[nodiscard]] base::Result<Value> DecodeBuffer(std::string_view& bytes);

 private:
  struct FieldType {
    std::string name;
    int64_t id = 0;
  };
  struct WireType {
    enum class Shape : uint8_t { kArray, kSlice, kStruct, kMap, kEncoded } shape = Shape::kStruct;
    int64_t elem = 0;
    int64_t key = 0;
    int64_t length = 0;
    std::vector<FieldType> fields;
  };

  [[nodiscard]] base::Result<std::optional<Value>> message(std::string_view content);
  [[nodiscard]] base::Status defineType(int64_t id, Reader& reader);
  [[nodiscard]] base::Result<Value> value(int64_t id, Reader& reader, int depth);
  [[nodiscard]] base::Result<Value> structValue(const WireType& type, Reader& reader, int depth);

  std::map<int64_t, WireType> types_;
};

// --- values sent to a peer --------------------------------------------------------------------

// A plain field kind the encoder can send.
enum class Plain : uint8_t { kBool, kInt, kUint, kBytes, kString };

struct StructType {
  std::string name;
  std::vector<std::pair<std::string, Plain>> fields;
};

// One field value, in the order of its StructType.
struct FieldValue {
  uint64_t unsignedInteger = 0;  // kUint; kBool as 0/1
  int64_t integer = 0;           // kInt
  std::string_view text;         // kBytes, kString

  static FieldValue Uint(uint64_t v) { return {v, 0, {}}; }
  static FieldValue Int(int64_t v) { return {0, v, {}}; }
  static FieldValue Bool(bool v) { return {v ? 1U : 0U, 0, {}}; }
  static FieldValue Text(std::string_view v) { return {0, 0, v}; }
};

class Encoder {
 public:
  // Appends the struct's type definition (first use on this stream only) and the value.
  // The type is recognised by its address: pass a long-lived StructType.
  void EncodeStruct(std::string& out, const StructType& type,
                    const std::vector<FieldValue>& values);
  // A plain top-level value (a "singleton").
  void EncodeSingleton(std::string& out, Plain kind, const FieldValue& value);

 private:
  int64_t nextId_ = 65;
  std::map<const StructType*, int64_t> sent_;
};

}  // namespace qivo::plugin::gob

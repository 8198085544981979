#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/table/error.hpp"

namespace qivo::dbf {

inline constexpr std::size_t kHeaderPrefix = 32;
inline constexpr std::size_t kDescriptorSize = 32;
inline constexpr std::size_t kBacklinkSize = 263;
inline constexpr std::uint8_t kFieldTerminator = 0x0D;
inline constexpr std::uint8_t kEndOfFile = 0x1A;
inline constexpr char kLive = ' ';
inline constexpr char kDeleted = '*';

// Field descriptor flags (byte 18).
inline constexpr std::uint8_t kFieldSystem = 0x01;
inline constexpr std::uint8_t kFieldNullable = 0x02;
inline constexpr std::uint8_t kFieldBinary = 0x04;
inline constexpr std::uint8_t kFieldAutoIncrement = 0x08;

// Table flags (byte 28).
inline constexpr std::uint8_t kTableHasCdx = 0x01;
inline constexpr std::uint8_t kTableHasMemo = 0x02;
inline constexpr std::uint8_t kTableIsDbc = 0x04;

struct Field {
  std::string name;  // as stored (upper case)
  char type = 'C';
  std::uint32_t offset = 0;  // from the start of the record (the deletion byte is 0)
  std::uint8_t length = 0;
  std::uint8_t decimals = 0;
  std::uint8_t flags = 0;
  std::uint32_t nextAutoIncrement = 0;
  std::uint8_t autoIncrementStep = 0;
  int nullBit = -1;            // bit in _NullFlags telling NULL, when nullable
  int varLengthBit = -1;       // bit in _NullFlags telling a V or Q value is shorter than the field
  std::size_t descriptor = 0;  // position of its descriptor (0 for the first)

  [[nodiscard]] bool nullable() const { return (flags & kFieldNullable) != 0 && nullBit >= 0; }
  [[nodiscard]] bool binary() const;
  [[nodiscard]] bool system() const { return (flags & kFieldSystem) != 0 || type == '0'; }
  [[nodiscard]] bool autoIncrement() const {
    return type == 'I' && (flags & kFieldAutoIncrement) != 0;
  }
  [[nodiscard]] bool memo() const {
    return type == 'M' || type == 'G' || type == 'P' || type == 'W';
  }
};

struct TableHeader {
  std::uint8_t version = 0x30;
  std::uint8_t updateYear = 0;  // as stored: year mod 100, or year - 1900
  std::uint8_t updateMonth = 0;
  std::uint8_t updateDay = 0;
  std::uint32_t recordCount = 0;
  std::uint16_t headerLength = 0;
  std::uint16_t recordLength = 0;
  std::uint8_t tableFlags = 0;
  std::uint8_t codePageMark = 0;
  bool backlinkSet = false;              // the table belongs to a database container (.dbc)
  std::string backlink;                  // the container's file name, relative to the table
  std::vector<Field> fields;             // every descriptor, _NullFlags included
  std::optional<std::size_t> nullFlags;  // the _NullFlags field

  [[nodiscard]] bool visualFoxPro() const {
    return version == 0x30 || version == 0x31 || version == 0x32;
  }
  // Whether memo fields live in an .fpt (FoxPro) or a .dbt (dBASE III) file.
  [[nodiscard]] bool dbtMemo() const { return version == 0x83; }
  [[nodiscard]] bool hasMemoFields() const;
  // The user-visible field named `name` (any letter case), or nothing.
  [[nodiscard]] const Field* FindField(std::string_view name) const;
  // Offset in the file of record `recno` (from 1).
  [[nodiscard]] std::uint64_t RecordOffset(std::uint32_t recno) const {
    return headerLength + static_cast<std::uint64_t>(recno - 1) * recordLength;
  }
};

// Reads the header from the first bytes of a .dbf (`bytes` holds at least the header, or the
// whole file when it is shorter). Everything is checked against what the bytes hold, so a damaged
// header is an error, never a read outside it. `fileSize` is the size of the whole file.
Result<TableHeader> ParseTableHeader(std::span<const std::uint8_t> bytes, std::uint64_t fileSize);

// The 32 bytes of a field descriptor.
void WriteDescriptor(const Field& field, std::uint8_t* out);

// Little-endian helpers.
inline std::uint16_t ReadU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t ReadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline void WriteU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void WriteU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint32_t ReadU32BE(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}
inline void WriteU32BE(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
}

}  // namespace qivo::dbf

#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/table/error.hpp"
#include "dbf/table/file.hpp"
#include "dbf/table/lock.hpp"

namespace qivo::dbf {

inline constexpr std::uint32_t kCdxPageSize = 512;

// Tag options (byte 14 of a tag header).
inline constexpr std::uint8_t kTagUnique = 0x01;
inline constexpr std::uint8_t kTagCandidate = 0x04;
inline constexpr std::uint8_t kTagHasFor = 0x08;
inline constexpr std::uint8_t kTagCompact = 0x20;
inline constexpr std::uint8_t kTagCompound = 0x40;
inline constexpr std::uint8_t kTagStructural = 0x80;

struct CdxTag {
  std::string name;
  std::uint32_t headerOffset = 0;
  std::uint32_t root = 0;
  std::uint16_t keyLength = 0;
  std::uint8_t options = 0;
  bool descending = false;
  std::string keyExpression;
  std::string forExpression;
  std::string collation;  // empty for MACHINE
};

struct CdxEntry {
  std::string key;
  std::uint32_t recno = 0;
};

// A compound (.cdx) index, read only. Keys are compared byte by byte (MACHINE collation).
// Every page offset, count and length read from the file is checked against the page and the
// file before it is used: a damaged index is an error, never a read outside it.
class CdxFile {
 public:
  static Result<CdxFile> Open(const std::filesystem::path& path, const LockPolicy& locks);

  [[nodiscard]] const std::vector<CdxTag>& tags() const noexcept { return tags_; }

  // Every key of `tag` in index order; keys shortened by trailing `pad` bytes are filled again.
  // Character keys pad with blanks, the others with zero bytes.
  [[nodiscard]] Result<std::vector<CdxEntry>> Entries(const CdxTag& tag, char pad) const;
  // The records whose key is exactly `key` (as long as the tag's keys).
  [[nodiscard]] Result<std::vector<std::uint32_t>> Seek(const CdxTag& tag, std::string_view key,
                                                        char pad) const;

 private:
  struct Node {
    bool leaf = false;
    std::uint32_t right = 0xFFFFFFFF;
    std::vector<CdxEntry> entries;
    std::vector<std::uint32_t> children;  // interior nodes
  };

  CdxFile(File file, std::uint64_t size, LockPolicy locks)
      : file_(std::move(file)), size_(size), locks_(locks) {}

  // Reads the tag directory and every tag's header.
  [[nodiscard]] Status loadTags();
  [[nodiscard]] Result<CdxTag> readTagHeader(std::uint32_t offset) const;
  [[nodiscard]] Result<Node> readNode(std::uint32_t offset, std::uint16_t keyLength,
                                      char pad) const;
  [[nodiscard]] Result<HeldLock> lockForReading() const;
  // Entries without taking the lock (the caller holds it).
  [[nodiscard]] Result<std::vector<CdxEntry>> collectEntries(const CdxTag& tag, char pad) const;
  // Visits the entries of the leaves from `page` rightwards, in key order, until `visit` answers
  // false; a loop of pages or a branch among the leaves is a damaged index.
  [[nodiscard]] Status walkLeaves(std::uint32_t page, const CdxTag& tag, char pad,
                                  const std::function<bool(CdxEntry&)>& visit) const;

  mutable File file_;
  mutable std::uint64_t size_;  // read again under every lock
  LockPolicy locks_;
  std::vector<CdxTag> tags_;
};

// Index keys as FoxPro builds them (MACHINE collation).
std::string IntegerKey(std::int32_t value);  // I fields: big-endian, sign bit flipped
std::string NumberKey(double value);         // N, F, B fields; D as its Julian day
std::int32_t DecodeIntegerKey(std::string_view key);
double DecodeNumberKey(std::string_view key);

}  // namespace qivo::dbf

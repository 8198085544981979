#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/table/error.hpp"
#include "dbf/table/file.hpp"
#include "dbf/table/lock.hpp"

namespace qivo::dbf {

inline constexpr std::uint32_t kCdxPageSize = 512;
// No sound tag is this deep; a walk that gets deeper follows a loop of a damaged file.
inline constexpr int kCdxMaximumDepth = 64;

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

// The two fields of an index's file header that change with every locked change: the head of the
// free-page list and the update counter. While both stay the same, pages read earlier are
// current.
struct CdxHeaderState {
  std::uint32_t freeHead = 0;
  std::uint32_t counter = 0;

  friend bool operator==(const CdxHeaderState&, const CdxHeaderState&) = default;
};

[[nodiscard]] Result<CdxHeaderState> ReadCdxHeaderState(const File& file);

// How often indexes were opened, how many of their pages were read from the file and how many
// keys were sought, in this process: what seeks cost, for tests and benchmarks.
struct IndexReadCounts {
  std::uint64_t opens = 0;
  std::uint64_t pages = 0;
  std::uint64_t seeks = 0;
};
[[nodiscard]] IndexReadCounts IndexReads();

struct CdxEntry {
  std::string key;
  std::uint32_t recno = 0;
};

// A compound (.cdx) index, read only. Keys are compared byte by byte (MACHINE collation).
// Every page offset, count and length read from the file is checked against the page and the
// file before it is used: a damaged index is an error, never a read outside it.
// Pages once read are kept, as FoxPro keeps them, for as long as the file header's free-list head
// and update counter stay the same: every read looks at both under the index lock first, and when
// either moved (someone changed the index) drops the kept pages and reads the tags' roots again.
class CdxFile {
 public:
  static Result<CdxFile> Open(const std::filesystem::path& path, const LockPolicy& locks);

  [[nodiscard]] const std::vector<CdxTag>& tags() const noexcept { return tags_; }
  // How long later reads wait for the index lock (the connection's SET REPROCESS).
  void UseLocks(const LockPolicy& locks) { locks_ = locks; }

  // Every key of `tag` in index order; keys shortened by trailing `pad` bytes are filled again.
  // Character keys pad with blanks, the others with zero bytes.
  [[nodiscard]] Result<std::vector<CdxEntry>> Entries(const CdxTag& tag, char pad) const;
  // The records whose key is exactly `key` (as long as the tag's keys).
  [[nodiscard]] Result<std::vector<std::uint32_t>> Seek(const CdxTag& tag, std::string_view key,
                                                        char pad) const;
  // Whether `tag` holds exactly this entry (key as long as the tag's keys, and record), found by
  // descending on key and record together: as many pages as the tree is deep, however many
  // records share the key.
  [[nodiscard]] Result<bool> Holds(const CdxTag& tag, const CdxEntry& entry, char pad) const;
  // Visits the entries of `tag` in key order from the first whose key is not below `from` (which
  // may be shorter than the keys: a prefix), until `visit` answers false; under one hold of the
  // index lock, so the walk sees the index as it was at one moment.
  [[nodiscard]] Status Walk(const CdxTag& tag, std::string_view from, char pad,
                            const std::function<bool(const CdxEntry&)>& visit) const;
  // The same, a leaf's entries at a time (from the first not below `from`): a walk of the whole
  // tag then costs a call per leaf, not per entry.
  using EntriesVisit = std::function<bool(std::span<const CdxEntry>)>;
  [[nodiscard]] Status WalkLeaves(const CdxTag& tag, std::string_view from, char pad,
                                  const EntriesVisit& visit) const;

 private:
  struct Node {
    bool leaf = false;
    std::uint32_t right = 0xFFFFFFFF;
    std::vector<CdxEntry> entries;
    std::vector<std::uint32_t> children;  // interior nodes
  };

  CdxFile(File file, std::uint64_t size, LockPolicy locks)
      : file_(std::move(file)), size_(size), locks_(locks) {}

  // Whether the file reaches `end`, measured again when it did not the last time.
  [[nodiscard]] bool holds(std::uint64_t end) const;
  // Drops the kept pages when the header says the index changed since they were read.
  [[nodiscard]] Status refresh() const;

  // Reads the tag directory and every tag's header.
  [[nodiscard]] Status loadTags();
  [[nodiscard]] Result<CdxTag> readTagHeader(std::uint32_t offset) const;
  [[nodiscard]] Result<std::shared_ptr<const Node>> readNode(std::uint32_t offset,
                                                             std::uint16_t keyLength,
                                                             char pad) const;
  // Where the tag's tree starts now (a rebuild by another user may have moved it).
  [[nodiscard]] std::uint32_t rootOf(const CdxTag& tag) const;
  [[nodiscard]] Result<HeldLock> lockForReading() const;
  // A leaf page of a tag's tree.
  struct Leaf {
    std::uint32_t page = 0;
    std::shared_ptr<const Node> node;
  };
  // Goes down the tag's tree from its root to a leaf: at each branch `choose` gives the index of
  // the entry whose child is read next; nothing when that is past the last entry (every key of
  // the branch lies below what is sought).
  [[nodiscard]] Result<std::optional<Leaf>> descend(
      const CdxTag& tag, char pad, const std::function<std::size_t(const Node&)>& choose) const;
  // The leaf where the first key not below `key` is, or nothing when every key is below it.
  [[nodiscard]] Result<std::optional<std::uint32_t>> leafFor(const CdxTag& tag,
                                                             std::string_view key, char pad) const;
  // Entries without taking the lock (the caller holds it).
  [[nodiscard]] Result<std::vector<CdxEntry>> collectEntries(const CdxTag& tag, char pad) const;
  // Visits the entries of the leaves from `page` rightwards, in key order, a leaf at a time,
  // until `visit` answers false; a loop of pages or a branch among the leaves is a damaged index.
  [[nodiscard]] Status walkLeaves(std::uint32_t page, const CdxTag& tag, char pad,
                                  const EntriesVisit& visit) const;

  mutable File file_;
  mutable std::uint64_t size_;  // measured again when a page seems to lie beyond it
  LockPolicy locks_;
  mutable std::vector<CdxTag> tags_;  // roots read again when the header moved
  // Decoded pages by offset and pad, valid while the header is still `seen_`.
  mutable std::map<std::uint64_t, std::shared_ptr<const Node>> pages_;
  mutable std::optional<CdxHeaderState> seen_;
};

// Index keys as FoxPro builds them (MACHINE collation).
std::string IntegerKey(std::int32_t value);  // I fields: big-endian, sign bit flipped
std::string NumberKey(double value);         // N, F, B fields; D as its Julian day
std::int32_t DecodeIntegerKey(std::string_view key);
double DecodeNumberKey(std::string_view key);

}  // namespace qivo::dbf

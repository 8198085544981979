/*
 * Reads compound indexes page by page while other users may be changing them. Opening reads the
 * directory at offset 0, itself a tag whose entries lead to the other tag headers. Public reads
 * take the shared index lock, and with it refresh compares the file header with the state last
 * seen, dropping kept pages and rereading roots when it moved. They then descend from the root to
 * a leaf and, except for Holds, follow right links from there. The private helpers take no lock
 * and count on the caller holding it. The key functions turn numbers into bytes whose plain byte
 * order is the numeric order.
 */
#include "dbf/table/cdx_file.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>

#include "dbf/table/cdx_page.hpp"
#include "dbf/table/table_header.hpp"

namespace qivo::dbf {
namespace {

// Beyond this many kept pages a reader starts again, so that walking a large index whole does
// not keep it all in memory.
constexpr std::size_t kMaximumKeptPages = 4096;

// These counters are shared by all CdxFile objects of the process, and are atomic so that objects
// used on different threads can count together.
std::atomic<std::uint64_t> indexOpens{0};
std::atomic<std::uint64_t> pageReads{0};
std::atomic<std::uint64_t> seeks{0};

// Stops at the first zero or after `length` bytes, so a field filled to its end needs no closing
// zero.
std::string cString(const std::uint8_t* p, std::size_t length) {
  std::size_t n = 0;
  while (n < length && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

}  // namespace

Result<CdxHeaderState> ReadCdxHeaderState(const File& file) {
  std::uint8_t bytes[12];
  auto got = file.ReadAt(0, bytes, sizeof bytes);
  if (!got) return got.error();
  if (*got != sizeof bytes) {
    return Error(ErrorKind::kDamaged, "Damaged index " + file.path().filename().string());
  }
  // The two fields differ in byte order: the counter is stored big-endian, the free-list head is
  // not.
  return CdxHeaderState{ReadU32(bytes + 4), ReadU32BE(bytes + 8)};
}

IndexReadCounts IndexReads() { return {indexOpens.load(), pageReads.load(), seeks.load()}; }

// Flipping the sign bit makes unsigned byte order match signed order: -1 becomes 7F FF FF FF, 0
// becomes 80 00 00 00 and 1 becomes 80 00 00 01.
std::string IntegerKey(std::int32_t value) {
  const std::uint32_t bits = static_cast<std::uint32_t>(value) ^ 0x80000000u;
  std::string key(4, '\0');
  WriteU32BE(reinterpret_cast<std::uint8_t*>(key.data()), bits);
  return key;
}

// Flipping the same bit again restores the value. A key under 4 bytes gives 0, which a caller
// cannot tell from a real 0.
std::int32_t DecodeIntegerKey(std::string_view key) {
  if (key.size() < 4) return 0;
  return static_cast<std::int32_t>(ReadU32BE(reinterpret_cast<const std::uint8_t*>(key.data())) ^
                                   0x80000000u);
}

std::string NumberKey(double value) {
  // Without this, -0 would become 7F followed by seven FF bytes and 0 would become 80 followed by
  // zeros, so a search for one would miss the other.
  if (value == 0) value = 0;  // -0 and 0 share one key
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  // Positive values get the top bit set, which puts them above the negatives. Negative values are
  // inverted whole, because a larger magnitude must sort lower: 1.0 starts with BF F0, -1.0 with
  // 40 0F.
  bits = (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
  std::string key(8, '\0');
  for (int i = 0; i < 8; ++i) key[i] = static_cast<char>(bits >> (8 * (7 - i)));
  return key;
}

double DecodeNumberKey(std::string_view key) {
  if (key.size() < 8) return 0;
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = bits << 8 | static_cast<unsigned char>(key[i]);
  // In a key the top bit means the opposite of a double's sign bit: set, the value was positive
  // and only that bit is cleared; clear, all bits are inverted back.
  bits = (bits >> 63) != 0 ? bits & ~(std::uint64_t{1} << 63) : ~bits;
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

Result<CdxFile> CdxFile::Open(const std::filesystem::path& path, const LockPolicy& locks) {
  auto file = File::Open(path, File::Access::kRead);
  if (!file) return file.error();
  auto size = file->Size();
  if (!size) return size.error();
  // Counted before the tags are read, so an index that then proves damaged still counts as opened.
  ++indexOpens;
  CdxFile cdx(std::move(*file), *size, locks);
  if (auto loaded = cdx.loadTags(); !loaded) return loaded.error();
  return cdx;
}

Status CdxFile::loadTags() {
  // The lock belongs to this object's file and ends here, before the object is moved away:
  // a lock left behind would keep every FoxPro user from changing the index.
  auto lock = lockForReading();
  if (!lock) return lock.error();
  auto directory = readTagHeader(0);
  if (!directory) return directory.error();
  // collectEntries is used and not Entries, because the lock is already held here. The directory's
  // keys are blank-padded names.
  auto names = collectEntries(*directory, ' ');
  if (!names) return names.error();
  for (auto& entry : *names) {
    // In a directory entry the record number is the file offset of the tag's header.
    auto tag = readTagHeader(entry.recno);
    if (!tag) return tag.error();
    while (!entry.key.empty() && (entry.key.back() == ' ' || entry.key.back() == '\0')) {
      entry.key.pop_back();
    }
    tag->name = entry.key;
    tags_.push_back(std::move(*tag));
  }
  return {};
}

// The lock comes first, so that the header cannot change between the check in refresh and the
// reads that follow. Callers must keep the returned lock alive until their last page is read, as
// kept pages and roots are known to be current only under it.
Result<HeldLock> CdxFile::lockForReading() const {
  auto lock =
      AcquireLock(file_, kCompanionLockOffset, LockMode::kShared, locks_, ErrorKind::kFileInUse,
                  "Index " + file_.path().filename().string() + " is in use by another user");
  if (!lock) return lock;
  if (auto refreshed = refresh(); !refreshed) return refreshed.error();
  return lock;
}

// The size is measured again only when `end` lies beyond the last known one, which spares the
// usual read a size query. If measuring fails the answer is false, and callers report the page as
// outside the file.
bool CdxFile::holds(std::uint64_t end) const {
  if (end <= size_) return true;
  // Other users may have grown the index since it was last measured; pages they added are valid.
  auto size = file_.Size();
  if (!size) return false;
  size_ = *size;
  return end <= size_;
}

Status CdxFile::refresh() const {
  auto state = ReadCdxHeaderState(file_);
  if (!state) return state.error();
  if (seen_ == *state) return {};
  // While the index is being opened no state has been seen and no tags are loaded, so there is
  // nothing to compare and recording the state is enough.
  const bool opened = seen_.has_value();
  // Walks hold their own shared pointer to a node, so clearing the map does not free a node still
  // in use.
  pages_.clear();
  seen_ = *state;
  if (!opened) return {};
  // Roots stay where the tag headers point, but a rebuild may have moved them; a tag that is
  // not the one read at the start means the index was made again: this object is out of date.
  for (auto& tag : tags_) {
    auto now = readTagHeader(tag.headerOffset);
    if (!now || now->keyLength != tag.keyLength || now->options != tag.options ||
        now->keyExpression != tag.keyExpression || now->forExpression != tag.forExpression ||
        now->collation != tag.collation || now->descending != tag.descending) {
      seen_.reset();
      return Error(ErrorKind::kDamaged, "Index " + file_.path().filename().string() +
                                            " was restructured while open (tag " + tag.name + ")");
    }
    // Only the root is taken over. Callers may hold copies of the tag with the old root; rootOf
    // finds the current one by header offset.
    tag.root = now->root;
  }
  return {};
}

Result<CdxTag> CdxFile::readTagHeader(std::uint32_t offset) const {
  const std::string name = file_.path().filename().string();
  // The sum is made in 64 bits because an offset close to 4 GiB would wrap in 32 bits and seem to
  // lie inside the file.
  if (offset % kCdxPageSize != 0 || !holds(static_cast<std::uint64_t>(offset) + 2 * kCdxPageSize)) {
    return Error(ErrorKind::kDamaged, "Damaged index " + name + ": tag header at " +
                                          std::to_string(offset) + " is outside the file");
  }
  std::uint8_t h[2 * kCdxPageSize];
  auto got = file_.ReadAt(offset, h, sizeof h);
  if (!got) return got.error();
  if (*got != sizeof h) return Error(ErrorKind::kDamaged, "Damaged index " + name);
  CdxTag tag;
  tag.headerOffset = offset;
  tag.root = ReadU32(h);
  tag.keyLength = ReadU16(h + 12);
  tag.options = h[14];
  tag.collation = cString(h + 0x1EE, 8);
  // MACHINE is stored as empty, so a header that names it and one that leaves the field blank
  // compare equal in refresh.
  if (tag.collation == "MACHINE") tag.collation.clear();
  tag.descending = ReadU16(h + 502) != 0;
  const std::uint16_t forPosition = ReadU16(h + 504);
  const std::uint16_t forLength = ReadU16(h + 506);
  const std::uint16_t keyPosition = ReadU16(h + 508);
  const std::uint16_t keyLength = ReadU16(h + 510);
  // The 16-bit positions and lengths are added as int, so the sums cannot wrap. A string may end
  // exactly at byte 512 of the pool, which is the page after the header.
  if (tag.keyLength == 0 || tag.keyLength > 240 || keyPosition + keyLength > kCdxPageSize ||
      forPosition + forLength > kCdxPageSize) {
    return Error(ErrorKind::kDamaged,
                 "Damaged index " + name + ": tag header at " + std::to_string(offset));
  }
  tag.keyExpression = cString(h + kCdxPageSize + keyPosition, keyLength);
  tag.forExpression = cString(h + kCdxPageSize + forPosition, forLength);
  return tag;
}

// The root in the caller's `tag` may be older than the last refresh, so the one in `tags_` wins.
// The fallback serves the directory, which is not in `tags_`.
std::uint32_t CdxFile::rootOf(const CdxTag& tag) const {
  for (const auto& known : tags_) {
    if (known.headerOffset == tag.headerOffset) return known.root;
  }
  return tag.root;
}

Result<std::shared_ptr<const CdxFile::Node>> CdxFile::readNode(std::uint32_t offset,
                                                               std::uint16_t keyLength,
                                                               char pad) const {
  const std::string name = file_.path().filename().string();
  const auto damaged = [&](const std::string& what) {
    return Error(ErrorKind::kDamaged,
                 "Damaged index " + name + ": page " + std::to_string(offset) + " " + what);
  };
  if (offset % kCdxPageSize != 0 || !holds(static_cast<std::uint64_t>(offset) + kCdxPageSize)) {
    return damaged("is outside the file");
  }
  // The pad is part of the map key because the same page decoded with another pad gives
  // differently filled keys. Offset 1024 with a blank gives 1024 * 256 + 32 = 262176. The cast to
  // an unsigned byte keeps a negative char from spreading its sign over the offset bits.
  const std::uint64_t kept =
      static_cast<std::uint64_t>(offset) << 8 | static_cast<std::uint8_t>(pad);
  if (auto it = pages_.find(kept); it != pages_.end()) return it->second;
  // Reached only when the page is not kept, so the counter shows reads from the file and not
  // visits to nodes.
  ++pageReads;
  std::uint8_t p[kCdxPageSize];
  auto got = file_.ReadAt(offset, p, sizeof p);
  if (!got) return got.error();
  if (*got != sizeof p) return damaged("is cut short");
  auto decoded = DecodeNode(p, keyLength, pad, name + ": page " + std::to_string(offset));
  if (!decoded) return decoded.error();
  auto node = std::make_shared<Node>();
  node->leaf = decoded->leaf();
  node->right = decoded->right;
  node->entries = std::move(decoded->entries);
  node->children = std::move(decoded->children);
  if (pages_.size() >= kMaximumKeptPages) pages_.clear();
  pages_.emplace(kept, node);
  return std::shared_ptr<const Node>(std::move(node));
}

Result<std::vector<CdxEntry>> CdxFile::Entries(const CdxTag& tag, char pad) const {
  auto lock = lockForReading();
  if (!lock) return lock.error();
  return collectEntries(tag, pad);
}

// Always choosing child 0 leads to the leftmost leaf, and the right links then give every entry in
// order. A branch without entries gives an empty list, not an error.
Result<std::vector<CdxEntry>> CdxFile::collectEntries(const CdxTag& tag, char pad) const {
  auto leftmost = descend(tag, pad, [](const Node&) { return std::size_t{0}; });
  if (!leftmost) return leftmost.error();
  if (!*leftmost) return std::vector<CdxEntry>{};
  std::vector<CdxEntry> entries;
  auto walked = walkLeaves((*leftmost)->page, tag, pad, [&](std::span<const CdxEntry> leaf) {
    entries.insert(entries.end(), leaf.begin(), leaf.end());
    return true;
  });
  if (!walked) return walked.error();
  return entries;
}

Result<std::optional<CdxFile::Leaf>> CdxFile::descend(
    const CdxTag& tag, char pad, const std::function<std::size_t(const Node&)>& choose) const {
  std::uint32_t page = rootOf(tag);
  for (int depth = 0;; ++depth) {
    // The root is depth 0, so up to 65 pages are read before a chain of branches is taken for a
    // loop.
    if (depth > kCdxMaximumDepth) return Error(ErrorKind::kDamaged, "Damaged index: too deep");
    auto read = readNode(page, tag.keyLength, pad);
    if (!read) return read.error();
    const Node& node = **read;
    if (node.leaf) return std::optional<Leaf>(Leaf{page, std::move(*read)});
    const std::size_t i = choose(node);
    // An index past the end means that nothing was found. Checking `children` as well keeps a node
    // with fewer children than entries from being read out of range.
    if (i >= node.entries.size() || i >= node.children.size()) return std::optional<Leaf>{};
    page = node.children[i];
  }
}

Result<std::optional<std::uint32_t>> CdxFile::leafFor(const CdxTag& tag, std::string_view key,
                                                      char pad) const {
  // Entry i holds the highest key under child i: the first one not below the key leads down.
  auto leaf = descend(tag, pad, [&](const Node& node) {
    // With highest keys 10, 20 and 30, a search for 20 takes the second child, even if more 20s
    // follow in the third: the walk to the right reaches those. A prefix sorts before longer keys
    // that begin with it, so it leads to the first of them.
    const auto at = std::lower_bound(node.entries.begin(), node.entries.end(), key,
                                     [](const CdxEntry& entry, std::string_view wanted) {
                                       return std::string_view(entry.key) < wanted;
                                     });
    return static_cast<std::size_t>(at - node.entries.begin());
  });
  if (!leaf) return leaf.error();
  if (!*leaf) return std::optional<std::uint32_t>{};
  return std::optional<std::uint32_t>((*leaf)->page);
}

Result<std::vector<std::uint32_t>> CdxFile::Seek(const CdxTag& tag, std::string_view key,
                                                 char pad) const {
  std::vector<std::uint32_t> found;
  if (key.size() != tag.keyLength) {
    // Counted here because this path never reaches WalkLeaves, which counts the other seeks.
    ++seeks;
    return found;
  }
  auto walked = Walk(tag, key, pad, [&](const CdxEntry& entry) {
    // The walk starts at the first key not below the sought one, so the first different key proves
    // that no match is left. Equal keys that run on into further leaves are still collected.
    if (entry.key != key) return false;
    found.push_back(entry.recno);
    return true;
  });
  if (!walked) return walked.error();
  return found;
}

Result<bool> CdxFile::Holds(const CdxTag& tag, const CdxEntry& entry, char pad) const {
  if (entry.key.size() != tag.keyLength) return false;
  auto lock = lockForReading();
  if (!lock) return lock.error();
  ++seeks;
  // Equal keys are kept in record order, and a branch entry is the last entry (key and record)
  // of its child: the first branch entry not below the sought one leads to it.
  const auto below = [](const CdxEntry& a, const CdxEntry& b) {
    // The record number decides between equal keys: with branch entries (A, 5) and (A, 9), a
    // search for (A, 7) goes straight to the second child, with no walk through the other records
    // of A.
    const int order = a.key.compare(b.key);
    return order != 0 ? order < 0 : a.recno < b.recno;
  };
  const auto firstNotBelow = [&](const Node& node) {
    return std::lower_bound(node.entries.begin(), node.entries.end(), entry, below);
  };
  auto leaf = descend(tag, pad, [&](const Node& node) {
    return static_cast<std::size_t>(firstNotBelow(node) - node.entries.begin());
  });
  if (!leaf) return leaf.error();
  if (!*leaf) return false;
  const Node& node = *(*leaf)->node;
  const auto at = firstNotBelow(node);
  // The position found may hold a greater entry, so key and record are both compared.
  return at != node.entries.end() && at->key == entry.key && at->recno == entry.recno;
}

Status CdxFile::Walk(const CdxTag& tag, std::string_view from, char pad,
                     const std::function<bool(const CdxEntry&)>& visit) const {
  return WalkLeaves(tag, from, pad, [&](std::span<const CdxEntry> entries) {
    for (const auto& entry : entries) {
      // Passing false on ends the walk over the leaves too, not just this loop. A walk stopped
      // this way still returns success.
      if (!visit(entry)) return false;
    }
    return true;
  });
}

Status CdxFile::WalkLeaves(const CdxTag& tag, std::string_view from, char pad,
                           const EntriesVisit& visit) const {
  // The lock is held until the return, so it also covers the calls to `visit`; a slow one keeps
  // others from changing the index for that long.
  auto lock = lockForReading();
  if (!lock) return lock.error();
  ++seeks;
  auto leaf = leafFor(tag, from, pad);
  if (!leaf) return leaf.error();
  if (!*leaf) return {};
  // The first leaf holds keys below `from` too: those are passed over.
  bool first = true;
  return walkLeaves(**leaf, tag, pad, [&](std::span<const CdxEntry> entries) {
    if (first) {
      first = false;
      const auto start = std::find_if(entries.begin(), entries.end(), [&](const CdxEntry& entry) {
        return std::string_view(entry.key) >= from;
      });
      entries = entries.subspan(static_cast<std::size_t>(start - entries.begin()));
    }
    // An empty span is not handed to `visit`, but the walk goes on. This happens when a tag's only
    // leaf holds nothing at or above `from`.
    return entries.empty() || visit(entries);
  });
}

Status CdxFile::walkLeaves(std::uint32_t page, const CdxTag& tag, char pad,
                           const EntriesVisit& visit) const {
  // A right link back to an earlier leaf would keep the walk going forever. Each page may
  // therefore be visited just once.
  std::set<std::uint32_t> seen;
  while (page != kNoPage) {
    if (!seen.insert(page).second) {
      return Error(ErrorKind::kDamaged, "Damaged index: its pages form a loop");
    }
    auto read = readNode(page, tag.keyLength, pad);
    if (!read) return read.error();
    // This pointer keeps the node alive during `visit`, even if a read made from there empties the
    // kept pages. The span given to `visit` points into the node, so it must not be kept after the
    // call.
    const std::shared_ptr<const Node> node = std::move(*read);
    if (!node->leaf) return Error(ErrorKind::kDamaged, "Damaged index: a leaf links to a branch");
    if (!visit(node->entries)) return {};
    page = node->right;
  }
  return {};
}

}  // namespace qivo::dbf

#include "dbf/table/cdx_writer.hpp"

#include <algorithm>
#include <cstring>

#include "dbf/table/table_header.hpp"

namespace qivo::dbf {
namespace {

constexpr std::size_t kMaximumCachedPages = 1024;

bool sameEntry(const CdxEntry& a, const CdxEntry& b) {
  return a.key == b.key && a.recno == b.recno;
}

// Entries sort by key bytes, then by record number, so equal keys still have one fixed order: "AB"
// with record 3 comes before "AB" with record 7. std::string compares bytes as unsigned, which
// puts 0x80 and above after ASCII. Every binary search in the trees relies on this order.
bool before(const CdxEntry& a, const CdxEntry& b) {
  const int order = a.key.compare(b.key);
  return order != 0 ? order < 0 : a.recno < b.recno;
}

// The free list ends with 0 (what FoxPro writes) or with no page.
bool emptyList(std::uint32_t head) { return head == 0 || head == kNoPage; }

}  // namespace

// The reader serves only to fetch the tag list; the writer opens the file again for itself, with
// write access.
Result<CdxWriter> CdxWriter::Open(const std::filesystem::path& path, std::vector<char> pads,
                                  const LockPolicy& locks) {
  auto reader = CdxFile::Open(path, locks);
  if (!reader) return reader.error();
  return Open(path, reader->tags(), std::move(pads), locks);
}

Result<CdxWriter> CdxWriter::Open(const std::filesystem::path& path, std::vector<CdxTag> tags,
                                  std::vector<char> pads, const LockPolicy& locks) {
  // pads_ and tags_ are indexed by the same tag number when pages are decoded, measured and
  // encoded, so their sizes must agree.
  if (pads.size() != tags.size()) {
    return Error(ErrorKind::kInvalidValue, "one pad per tag of " + path.filename().string());
  }
  auto file = File::Open(path, File::Access::kReadWrite);
  if (!file) return file.error();
  // No lock is held yet. known_ starts out false, so the first Lock reads the tag roots from the
  // file whatever root values came in with the tags.
  return CdxWriter(std::move(*file), std::move(tags), std::move(pads), locks);
}

Error CdxWriter::damaged(const std::string& why) const {
  return {ErrorKind::kStaleIndex,
          "Index " + file_.path().filename().string() + " " + why + "; it is out of date"};
}

Status CdxWriter::Lock() {
  auto lock = AcquireLock(
      file_, kCompanionLockOffset, LockMode::kExclusive, locks_, ErrorKind::kFileInUse,
      "File is in use by another user (index " + file_.path().filename().string() + ")");
  if (!lock) return lock.error();
  // The lock is stored before the header is read, so the free-list head, counter and roots are all
  // taken while it is held.
  held_.emplace(std::move(*lock));
  auto checked = checkHeader();
  if (!checked) Abandon();  // the lock goes with the failure
  return checked;
}

Status CdxWriter::checkHeader() {
  auto state = ReadCdxHeaderState(file_);
  if (!state) return state.error();
  found_ = *state;
  const std::uint32_t head = state->freeHead;
  const std::uint32_t counter = state->counter;
  auto size = file_.Size();
  if (!size) return size.error();
  size_ = *size;
  // Pages kept from earlier changes are worth keeping, but not without bound.
  if (pages_.size() > kMaximumCachedPages) pages_.clear();
  if (!known_ || head != freeHead_ || counter != counter_) {
    // Someone else changed the index since this writer last saw it: nothing kept is current.
    pages_.clear();
    leafDepths_.clear();
    freeHead_ = head;
    counter_ = counter;
    known_ = true;
    if (auto roots = readTagRoots(); !roots) return roots;
  }
  return {};
}

// Refreshes where each tag's tree starts. The key length and options must still match those read
// at opening, because cached settings decide how every page is decoded; a difference means the tag
// was rebuilt in another shape.
Status CdxWriter::readTagRoots() {
  for (auto& tag : tags_) {
    std::uint8_t header[16];
    auto got = file_.ReadAt(tag.headerOffset, header, sizeof header);
    if (!got) return got.error();
    if (*got != sizeof header || ReadU16(header + 12) != tag.keyLength ||
        header[14] != tag.options) {
      return Error(ErrorKind::kDamaged, "Index " + file_.path().filename().string() +
                                            " was restructured while open (tag " + tag.name + ")");
    }
    tag.root = ReadU32(header);
  }
  return {};
}

// Returns a page from the cache or reads and decodes it. The pointer stays good while other pages
// are loaded, since std::map does not move its elements, but it dies when the page is erased or
// the cache is cleared.
Result<CdxWriter::Cached*> CdxWriter::load(std::size_t tag, std::uint32_t page, int depth) {
  if (auto it = pages_.find(page); it != pages_.end()) {
    // A page belongs to one tree. Finding it cached under another tag means that links of two
    // trees meet, and editing it would corrupt both.
    if (it->second.tag != tag) return damaged("shares page " + std::to_string(page));
    return &it->second;
  }
  // The sum is done in 64 bits so that an offset near the 32-bit limit cannot wrap and pass.
  // kNoPage fails here too, as it is not a multiple of the page size.
  if (page % kCdxPageSize != 0 || static_cast<std::uint64_t>(page) + kCdxPageSize > size_) {
    return damaged("points outside the file (" + std::to_string(page) + ")");
  }
  std::uint8_t bytes[kCdxPageSize];
  auto got = file_.ReadAt(page, bytes, sizeof bytes);
  if (!got) return got.error();
  if (*got != sizeof bytes) return damaged("has a page cut short");
  auto node = DecodeNode(bytes, tags_[tag].keyLength, pads_[tag],
                         file_.path().filename().string() + ": page " + std::to_string(page));
  if (!node) return node.error();
  // The cache entry is created only after decoding succeeds, so a failed read leaves no blank page
  // behind for later lookups.
  Cached& cached = pages_[page];
  cached.node = std::move(*node);
  cached.tag = tag;
  cached.depth = depth;
  return &cached;
}

Result<std::vector<CdxWriter::Step>> CdxWriter::descend(std::size_t tag, const CdxEntry& target) {
  std::vector<Step> path;
  std::uint32_t page = tags_[tag].root;
  const CdxNode* parent = nullptr;
  std::size_t taken = 0;
  for (int depth = 0;; ++depth) {
    if (depth > kCdxMaximumDepth) return damaged("is too deep");
    auto cached = load(tag, page, depth);
    if (!cached) return cached.error();
    const CdxNode& node = (*cached)->node;
    if (auto sound = checkStep(tag, page, depth, node, parent, taken); !sound) return sound.error();
    const auto at = static_cast<std::size_t>(
        std::lower_bound(node.entries.begin(), node.entries.end(), target, before) -
        node.entries.begin());
    if (node.leaf()) {
      path.push_back({page, at});
      return path;
    }
    if (node.entries.empty() || node.children.size() != node.entries.size()) {
      return damaged("has an empty branch page");
    }
    // Entry i holds the last entry under child i: the first one not below the target leads down.
    const std::size_t index = std::min(at, node.entries.size() - 1);
    path.push_back({page, index});
    parent = &node;
    taken = index;
    page = node.children[index];
  }
}

// The structure FoxPro and Harbour rely on, checked on every page a change passes through (the
// check before the first write compares keys and records, this one the tree): the root bit on the
// root alone, every leaf of a tag at one depth, a branch entry equal to the last entry of its
// child, siblings under one parent linked to each other, and no more entries than a page holds.
Status CdxWriter::checkStep(std::size_t tag, std::uint32_t page, int depth, const CdxNode& node,
                            const CdxNode* parent, std::size_t taken) {
  const std::string where = " (tag " + tags_[tag].name + ", page " + std::to_string(page) + ")";
  if (node.root() != (depth == 0)) return damaged("has a root mark out of place" + where);
  if (node.leaf()) {
    auto [known, fresh] = leafDepths_.emplace(tag, depth);
    if (!fresh && known->second != depth) return damaged("has leaves at two depths" + where);
    if (node.entries.empty() && depth > 0)
      return damaged("has an empty page below its root" + where);
  } else if (node.entries.size() > InteriorCapacity(tags_[tag].keyLength)) {
    return damaged("has an overfull branch page" + where);
  }
  if (parent == nullptr) return {};
  if (!node.entries.empty() && !sameEntry(node.entries.back(), parent->entries[taken])) {
    return damaged("has a branch entry that is not the last entry of its child" + where);
  }
  const std::uint32_t left = taken > 0 ? parent->children[taken - 1] : node.left;
  const std::uint32_t right =
      taken + 1 < parent->children.size() ? parent->children[taken + 1] : node.right;
  if (node.left != left || node.right != right) return damaged("has broken sibling links" + where);
  return {};
}

Result<bool> CdxWriter::Contains(std::size_t tag, const CdxEntry& entry) {
  auto path = descend(tag, entry);
  if (!path) return path.error();
  const CdxNode& leaf = pages_[path->back().page].node;
  const std::size_t at = path->back().index;
  return at < leaf.entries.size() && sameEntry(leaf.entries[at], entry);
}

// Searching with record number 0 lands at or before every entry with this key, so the match found
// is the one with the lowest record number.
Result<std::optional<std::uint32_t>> CdxWriter::FindKey(std::size_t tag, const std::string& key) {
  auto path = descend(tag, {key, 0});
  if (!path) return path.error();
  std::uint32_t page = path->back().page;
  std::size_t at = path->back().index;
  const int depth = static_cast<int>(path->size()) - 1;
  for (int hops = 0; hops < 2; ++hops) {  // the first entry not below may open the next leaf
    auto cached = load(tag, page, depth);
    if (!cached) return cached.error();
    const CdxNode& node = (*cached)->node;
    // An entry standing here is the first one not below the key. If its key differs, it is a
    // greater one and the key is absent.
    if (at < node.entries.size()) {
      if (node.entries[at].key == key) return std::optional<std::uint32_t>(node.entries[at].recno);
      return std::optional<std::uint32_t>{};
    }
    if (node.right == kNoPage) break;
    page = node.right;
    at = 0;
  }
  return std::optional<std::uint32_t>{};
}

Status CdxWriter::Insert(std::size_t tag, const CdxEntry& entry) {
  // Keys in a tag have a fixed length, already padded by the caller; page capacity and encoding
  // are computed from it.
  if (entry.key.size() != tags_[tag].keyLength) {
    return Error(ErrorKind::kInvalidValue, "a key of the wrong length for tag " + tags_[tag].name);
  }
  auto path = descend(tag, entry);
  if (!path) return path.error();
  Cached& leaf = pages_[path->back().page];
  const std::size_t at = path->back().index;
  // Only the same key with the same record number is refused. Equal keys of different records are
  // stored side by side.
  if (at < leaf.node.entries.size() && sameEntry(leaf.node.entries[at], entry)) {
    return damaged("tag " + tags_[tag].name + " already holds record " +
                   std::to_string(entry.recno));
  }
  leaf.node.entries.insert(leaf.node.entries.begin() + static_cast<std::ptrdiff_t>(at), entry);
  leaf.dirty = true;
  // Needed even when the leaf does not overflow: an entry added at its end changes the leaf's last
  // entry, which the parent must repeat.
  return rebalance(*path);
}

Status CdxWriter::Remove(std::size_t tag, const CdxEntry& entry) {
  auto path = descend(tag, entry);
  if (!path) return path.error();
  Cached& leaf = pages_[path->back().page];
  const std::size_t at = path->back().index;
  // The leaf may be empty or the position may be past its end, so the bound is tested before the
  // entry is compared.
  if (at >= leaf.node.entries.size() || !sameEntry(leaf.node.entries[at], entry)) {
    return damaged("tag " + tags_[tag].name + " misses record " + std::to_string(entry.recno));
  }
  leaf.node.entries.erase(leaf.node.entries.begin() + static_cast<std::ptrdiff_t>(at));
  leaf.dirty = true;
  return rebalance(*path);
}

// A leaf is compressed, so its capacity depends on the entries themselves and has to be measured;
// a branch has a fixed number of slots for a given key length.
bool CdxWriter::overflows(const Cached& cached) const {
  const CdxTag& tag = tags_[cached.tag];
  return cached.node.leaf() ? !LeafFits(cached.node.entries, tag.keyLength, pads_[cached.tag])
                            : cached.node.entries.size() > InteriorCapacity(tag.keyLength);
}

// From the changed leaf up to the root: an emptied page leaves its level, an overfull one splits,
// and every parent entry becomes the last entry of its child again.
Status CdxWriter::rebalance(const std::vector<Step>& path) {
  for (std::size_t level = path.size(); level-- > 0;) {
    const std::uint32_t page = path[level].page;
    if (level == 0) {
      Cached& root = pages_[page];
      if (overflows(root)) return splitRoot(page);
      if (root.node.entries.empty() && !root.node.leaf()) {
        root.node.attributes |= kNodeLeaf;  // an emptied tree is one empty root leaf
        root.node.children.clear();
        root.dirty = true;
        leafDepths_[root.tag] = 0;
      }
      return {};
    }
    Cached& parent = pages_[path[level - 1].page];
    const std::size_t index = path[level - 1].index;
    Cached& node = pages_[page];
    if (node.node.entries.empty()) {
      if (auto unlinked = unlink(page); !unlinked) return unlinked;
      parent.node.entries.erase(parent.node.entries.begin() + static_cast<std::ptrdiff_t>(index));
      parent.node.children.erase(parent.node.children.begin() + static_cast<std::ptrdiff_t>(index));
      parent.dirty = true;
      continue;
    }
    if (overflows(node)) {
      auto added = split(page);
      if (!added) return added.error();
      const CdxEntry last = pages_[*added].node.entries.back();
      parent.node.entries.insert(
          parent.node.entries.begin() + static_cast<std::ptrdiff_t>(index + 1), last);
      parent.node.children.insert(
          parent.node.children.begin() + static_cast<std::ptrdiff_t>(index + 1), *added);
      parent.dirty = true;
    }
    const CdxEntry& last = pages_[page].node.entries.back();
    if (!sameEntry(parent.node.entries[index], last)) {
      parent.node.entries[index] = last;
      parent.dirty = true;
    }
  }
  return {};
}

Result<std::uint32_t> CdxWriter::allocate() {
  std::uint32_t page = 0;
  if (!emptyList(freeHead_)) {
    // A page freed by an earlier change: its first four bytes lead to the next free one.
    page = freeHead_;
    if (page % kCdxPageSize != 0 || static_cast<std::uint64_t>(page) + kCdxPageSize > size_) {
      return damaged("has a free list leading outside the file");
    }
    if (pages_.count(page) != 0) return damaged("has a page in a tree on its free list");
    std::uint8_t next[4];
    auto got = file_.ReadAt(page, next, sizeof next);
    if (!got) return got.error();
    if (*got != sizeof next) return damaged("has a free page cut short");
    freeHead_ = ReadU32(next);
  } else {
    const std::uint64_t end = (size_ + kCdxPageSize - 1) / kCdxPageSize * kCdxPageSize;
    if (end + kCdxPageSize >= kCompanionLockOffset) return damaged("is full");
    page = static_cast<std::uint32_t>(end);
    size_ = end + kCdxPageSize;
  }
  return page;
}

// Moves the upper part of an overfull page into a new page linked in at its right.
Result<std::uint32_t> CdxWriter::split(std::uint32_t page) {
  auto fresh = allocate();
  if (!fresh) return fresh.error();
  Cached& old = pages_[page];
  CdxNode& node = old.node;
  const CdxTag& tag = tags_[old.tag];
  const char pad = pads_[old.tag];
  // The middle, with the odd entry on the left: 7 entries split 4 and 3. Branch pages use this cut
  // as it is, while leaves adjust it by measured size.
  std::size_t cut = (node.entries.size() + 1) / 2;
  if (node.leaf()) {
    const auto fits = [&](std::size_t from, std::size_t to) {
      return LeafFits({node.entries.begin() + static_cast<std::ptrdiff_t>(from),
                       node.entries.begin() + static_cast<std::ptrdiff_t>(to)},
                      tag.keyLength, pad);
    };
    if (node.right == kNoPage) {
      // Appending at the end of the tag: keep the left page as full as it goes, so that keys
      // added in order leave packed pages as FoxPro's own do.
      cut = node.entries.size() - 1;
      while (cut > 1 && !fits(0, cut)) --cut;
    }
    while (cut > 1 && !fits(0, cut)) --cut;
    while (cut + 1 < node.entries.size() && !fits(cut, node.entries.size())) ++cut;
  }
  Cached& added = pages_[*fresh];
  added.tag = old.tag;
  added.depth = old.depth;
  added.fresh = true;
  added.dirty = true;
  // The new page never carries the root bit, whatever the old page had.
  added.node.attributes = node.leaf() ? kNodeLeaf : 0;
  added.node.entries.assign(node.entries.begin() + static_cast<std::ptrdiff_t>(cut),
                            node.entries.end());
  node.entries.resize(cut);
  if (!node.leaf()) {
    added.node.children.assign(node.children.begin() + static_cast<std::ptrdiff_t>(cut),
                               node.children.end());
    node.children.resize(cut);
  }
  added.node.left = page;
  added.node.right = node.right;
  // The old right neighbour must point back to the new page, or the level would read differently
  // from right to left.
  if (node.right != kNoPage) {
    auto right = load(old.tag, node.right, old.depth);
    if (!right) return right.error();
    (*right)->node.left = *fresh;
    (*right)->dirty = true;
  }
  node.right = *fresh;
  old.dirty = true;
  return *fresh;
}

// The root stays at its offset, where the tag header points: its entries move to a new page,
// that page splits, and the root becomes a branch over the two.
Status CdxWriter::splitRoot(std::uint32_t root) {
  auto moved = allocate();
  if (!moved) return moved.error();
  const std::size_t tag = pages_[root].tag;
  for (auto& [offset, cached] : pages_) {
    if (cached.tag == tag && offset != root) ++cached.depth;
  }
  if (auto known = leafDepths_.find(tag); known != leafDepths_.end()) ++known->second;
  Cached& rootPage = pages_[root];
  Cached& copy = pages_[*moved];
  copy.tag = tag;
  copy.depth = 1;
  copy.fresh = true;
  copy.dirty = true;
  copy.node = rootPage.node;
  copy.node.attributes = rootPage.node.leaf() ? kNodeLeaf : 0;
  copy.node.left = kNoPage;
  copy.node.right = kNoPage;
  auto added = split(*moved);
  if (!added) return added.error();
  Cached& top = pages_[root];
  top.node.attributes = static_cast<std::uint16_t>((top.node.attributes & ~kNodeLeaf) | kNodeRoot);
  top.node.left = kNoPage;
  top.node.right = kNoPage;
  top.node.entries = {pages_[*moved].node.entries.back(), pages_[*added].node.entries.back()};
  top.node.children = {*moved, *added};
  top.dirty = true;
  return {};
}

// Takes an emptied page out of its level and onto the free list.
Status CdxWriter::unlink(std::uint32_t page) {
  // A copy, because the links are still needed while neighbours are loaded and the cached page is
  // about to be erased.
  const Cached gone = pages_[page];
  if (gone.node.left != kNoPage) {
    auto left = load(gone.tag, gone.node.left, gone.depth);
    if (!left) return left.error();
    (*left)->node.right = gone.node.right;
    (*left)->dirty = true;
  }
  if (gone.node.right != kNoPage) {
    auto right = load(gone.tag, gone.node.right, gone.depth);
    if (!right) return right.error();
    (*right)->node.left = gone.node.left;
    (*right)->dirty = true;
  }
  pages_.erase(page);
  // Kept apart from the free list so that allocate cannot hand the page out again within this
  // change, while pages on disk still point to it.
  freedNow_.push_back(page);
  return {};
}

Status CdxWriter::Stage(CommitPlan& plan) {
  // Children before parents (deepest first), new pages before the pages that point to them, so
  // that a reader that does not lock never follows a link to a page not yet written.
  std::vector<std::pair<std::uint32_t, Cached*>> dirty;
  for (auto& [offset, cached] : pages_) {
    if (cached.dirty) dirty.emplace_back(offset, &cached);
  }
  std::stable_sort(dirty.begin(), dirty.end(), [](const auto& a, const auto& b) {
    if (a.second->depth != b.second->depth) return a.second->depth > b.second->depth;
    return a.second->fresh && !b.second->fresh;
  });
  std::string bytes(kCdxPageSize, '\0');
  auto* page = reinterpret_cast<std::uint8_t*>(bytes.data());
  for (const auto& [offset, cached] : dirty) {
    EncodeNode(cached->node, tags_[cached->tag].keyLength, pads_[cached->tag], page);
    plan.Add(TableFileKind::kIndex, file_, offset, bytes);
  }
  // Pages emptied by this change join the free list only now that nothing points to them.
  std::uint32_t head = freeHead_;
  for (const std::uint32_t freed : freedNow_) {
    std::fill(bytes.begin(), bytes.end(), '\0');
    WriteU32(page, emptyList(head) ? 0 : head);
    plan.Add(TableFileKind::kIndex, file_, freed, bytes);
    head = freed;
  }
  // The header last, guarded: a journal is replayed only over the header it was made after (or
  // the one it leaves), never over an index somebody else changed since.
  std::string header(8, '\0');
  WriteU32(reinterpret_cast<std::uint8_t*>(header.data()), head);
  WriteU32BE(reinterpret_cast<std::uint8_t*>(header.data()) + 4, counter_ + 1);
  std::string before(8, '\0');
  WriteU32(reinterpret_cast<std::uint8_t*>(before.data()), found_.freeHead);
  WriteU32BE(reinterpret_cast<std::uint8_t*>(before.data()) + 4, found_.counter);
  plan.Add(TableFileKind::kIndex, file_, 4, std::move(header), std::move(before));
  stagedHead_ = head;
  return {};
}

void CdxWriter::Finish(bool committed) {
  if (!committed) {
    Abandon();
    return;
  }
  for (auto& [offset, cached] : pages_) {
    cached.dirty = false;
    cached.fresh = false;
  }
  freedNow_.clear();
  freeHead_ = stagedHead_;
  ++counter_;
  // The change is on disk before the lock is given up: a writer that comes next builds on it.
  held_.reset();
}

void CdxWriter::Abandon() {
  pages_.clear();
  leafDepths_.clear();
  freedNow_.clear();
  known_ = false;
  held_.reset();
}

}  // namespace qivo::dbf

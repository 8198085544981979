/*
 * Walks every tag's tree depth first over a copy of the file read at construction, and returns the
 * first broken rule as text. DecodeNode supplies each page's entries, and the raw bytes are then
 * compared with widths, counts and free space recomputed from those entries. Each walk passes its
 * last entry up to the parent and records its page by depth, so sibling links can be checked once
 * the tree is done. Page use is remembered across tags and never reset, so an object serves one
 * Check call.
 */
#pragma once

// The structural rules FoxPro relies on in a compound index, checked on a file: pages inside the
// file and used once, leaves with exact free space, masks and canonical duplicate and trailing
// counts, branch entries equal to the last entry of their child, leaves all at one depth, one
// sibling chain per level, and every tag's entries strictly increasing.

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dbf/table/cdx_file.hpp"
#include "dbf/table/cdx_page.hpp"
#include "dbf/table/table_header.hpp"
#include "support/temp_folder.hpp"

namespace qivo::dbf::testing {

class CdxInvariants {
 public:
  // `pads` per tag in the index's order; `records` the table's record count.
  CdxInvariants(const std::filesystem::path& path, std::vector<char> pads, std::uint32_t records)
      : bytes_(qivo::testing::ReadFile(path)), pads_(std::move(pads)), records_(records) {}

  // Empty when every rule holds, else the first broken one.
  std::string Check(const std::vector<CdxTag>& tags) {
    std::set<std::uint32_t> free;
    // The word at offset 4 heads the list and each free page starts with the offset of the next. A
    // page met twice fails the insert, which also ends a looping list.
    for (std::uint32_t page = read32(4); page != 0 && page != kNoPage; page = read32(page)) {
      if (!inside(page) || !free.insert(page).second) return "free list is broken";
    }
    for (std::size_t t = 0; t < tags.size(); ++t) {
      levels_.clear();
      leafDepth_ = -1;
      previous_ = {};
      CdxEntry last;
      const std::string broken = walk(tags[t], pads_[t], tags[t].root, 0, true, last);
      if (!broken.empty()) return tags[t].name + ": " + broken;
      deepest_ = std::max(deepest_, leafDepth_ + 1);
      // The walk visits children from left to right, so each level lists its pages in key order.
      // For pages A, B, C, B must name A at +4 and C at +8, and the outer links must be kNoPage.
      for (const auto& [depth, pages] : levels_) {
        for (std::size_t i = 0; i < pages.size(); ++i) {
          const std::uint32_t left = i == 0 ? kNoPage : pages[i - 1];
          const std::uint32_t right = i + 1 == pages.size() ? kNoPage : pages[i + 1];
          if (read32(pages[i] + 4) != left || read32(pages[i] + 8) != right) {
            return tags[t].name + ": sibling chain broken at page " + std::to_string(pages[i]);
          }
        }
      }
    }
    // Possible only after the last tag, when used_ holds the pages of all the trees.
    for (const std::uint32_t page : free) {
      if (used_.count(page)) return "free page " + std::to_string(page) + " is in a tree";
    }
    return {};
  }

  // The most levels a tag had.
  int levels() const { return deepest_; }

 private:
  const std::uint8_t* page(std::uint32_t offset) const {
    return reinterpret_cast<const std::uint8_t*>(bytes_.data()) + offset;
  }
  std::uint32_t read32(std::uint32_t offset) const { return ReadU32(page(offset)); }
  bool inside(std::uint32_t offset) const {
    return offset % kCdxPageSize == 0 && offset + kCdxPageSize <= bytes_.size();
  }

  // Counts the pads at the end of a key: with a blank pad "AB   " gives 3, and a key of pads alone
  // gives its whole length.
  static std::size_t trailOf(const std::string& key, char pad) {
    std::size_t n = 0;
    while (n < key.size() && key[key.size() - 1 - n] == pad) ++n;
    return n;
  }

  std::string checkLeaf(const std::uint8_t* p, const CdxNode& node, std::uint16_t keyLength,
                        char pad) {
    // Bit widths of the record number, duplicate count and trailing count, then the bytes one
    // packed entry takes. Widths 16, 4 and 4 fill 3 bytes, with masks 0xFFFF, 15 and 15.
    const int rb = p[20], db = p[21], tb = p[22], k = p[23];
    if (rb + db + tb != 8 * k) return "leaf widths do not add up";
    // A 32-bit record number is handled apart because shifting a 32-bit value by 32 is undefined.
    if (ReadU32(p + 14) != (rb >= 32 ? 0xFFFFFFFFu : (1u << rb) - 1) || p[18] != (1 << db) - 1 ||
        p[19] != (1 << tb) - 1) {
      return "leaf masks wrong";
    }
    // A count can reach the key length itself, so a 20-byte key needs 5 bits: 16 is too few
    // values, 32 is enough.
    if ((1 << db) <= keyLength || (1 << tb) <= keyLength) return "counts cannot hold the key";
    std::size_t used = 0;
    std::size_t previousTrail = 0;
    for (std::size_t i = 0; i < node.entries.size(); ++i) {
      // Packed entries are little-endian, with the record number in the lowest bits, then the
      // duplicate count, then the trailing count.
      std::uint64_t packed = 0;
      for (int b = 0; b < k; ++b)
        packed |= static_cast<std::uint64_t>(p[24 + i * k + b]) << (8 * b);
      const std::size_t dup = (packed >> rb) & ((1u << db) - 1);
      const std::size_t trail = (packed >> (rb + db)) & ((1u << tb) - 1);
      const std::string& key = node.entries[i].key;
      if (trail != trailOf(key, pad)) return "trail count not maximal";
      std::size_t expected = 0;
      if (i > 0) {
        // Trailing pads of either key never count as duplicates. With 5-byte keys "A    " and "A B
        // " two characters agree, but the trails are 4 and 2, so the limit is 1. It also keeps dup
        // + trail within the key length, so the sum below cannot wrap.
        const std::size_t limit = keyLength - std::max(previousTrail, trail);
        while (expected < limit && node.entries[i - 1].key[expected] == key[expected]) ++expected;
      }
      if (dup != expected) return "duplicate count not canonical";
      const std::uint32_t recno = node.entries[i].recno;
      if (recno == 0 || recno > records_) return "record number out of the table";
      // An entry costs its packed bytes plus the key bytes not saved: k 3, length 5, dup 1 and
      // trail 2 make 5.
      used += static_cast<std::size_t>(k) + keyLength - dup - trail;
      previousTrail = trail;
    }
    // The bound is tested first because 488 - used is unsigned and would wrap.
    if (used > 488 || ReadU16(p + 12) != 488 - used) return "free space field wrong";
    return {};
  }

  std::string walk(const CdxTag& tag, char pad, std::uint32_t offset, int depth, bool root,
                   CdxEntry& last) {
    if (!inside(offset)) return "page outside the file";
    // Marking the page before descending makes a child that points back to an ancestor an error
    // instead of endless recursion.
    if (!used_.insert(offset).second) return "page " + std::to_string(offset) + " used twice";
    const std::uint8_t* p = page(offset);
    auto node = DecodeNode(p, tag.keyLength, pad, "page");
    if (!node) return node.error().message();
    if (node->root() != root) return "root bit wrong at " + std::to_string(offset);
    levels_[depth].push_back(offset);
    if (node->leaf()) {
      if (leafDepth_ >= 0 && leafDepth_ != depth) return "leaves at different depths";
      leafDepth_ = depth;
      if (auto broken = checkLeaf(p, *node, tag.keyLength, pad); !broken.empty()) return broken;
      for (const auto& entry : node->entries) {
        // previous_ outlives the page, so the first entry of a leaf is also compared with the last
        // one of the leaf before it. Equal keys must have rising record numbers.
        if (!previous_.key.empty() &&
            !(previous_.key < entry.key ||
              (previous_.key == entry.key && previous_.recno < entry.recno))) {
          return "entries not increasing";
        }
        previous_ = entry;
      }
      if (!node->entries.empty()) last = node->entries.back();
      // Only a root may be empty, which is how a tag without entries looks.
      return node->entries.empty() && !root ? "empty leaf below the root" : "";
    }
    // Each branch entry takes the key plus 8 bytes, so a 30-byte key allows 500 / 38 = 13 entries.
    if (node->entries.empty() || node->entries.size() > (500u / (tag.keyLength + 8u))) {
      return "branch page with " + std::to_string(node->entries.size()) + " entries";
    }
    for (std::size_t i = 0; i < node->entries.size(); ++i) {
      CdxEntry childLast;
      auto broken = walk(tag, pad, node->children[i], depth + 1, false, childLast);
      if (!broken.empty()) return broken;
      if (childLast.key != node->entries[i].key || childLast.recno != node->entries[i].recno) {
        return "branch entry is not the last entry of its child at " + std::to_string(offset);
      }
    }
    last = node->entries.back();
    return {};
  }

  std::string bytes_;
  std::vector<char> pads_;
  std::uint32_t records_;
  std::set<std::uint32_t> used_;
  std::map<int, std::vector<std::uint32_t>> levels_;
  int leafDepth_ = -1;
  int deepest_ = 0;
  CdxEntry previous_;
};

}  // namespace qivo::dbf::testing

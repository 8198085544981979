/*
 * Builds a whole compound index in memory as a run of 512-byte pages and writes it out in one
 * piece. Each tag's entries are checked, sorted, packed into leaves and topped with interior
 * levels until one root is left. The tag directory is then built the same way, with tag names as
 * keys and header offsets in place of record numbers. New pages go only at the end of one shared
 * vector, so a page's index times 512 is its file offset. Header pages are reserved before a tree
 * and filled after it, once its root is known.
 */
#include "dbf/table/cdx_builder.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "dbf/table/cdx_page.hpp"
#include "dbf/table/file.hpp"
#include "dbf/table/table_header.hpp"

namespace qivo::dbf {
namespace {

using Page = std::vector<std::uint8_t>;

// Nodes are remembered by page index, not by reference, because adding a page may move the
// vector's contents. The result of leaves is what build takes as its lowest level.
struct TreeBuilder {
  std::vector<Page>& pages;  // the whole file, page by page
  std::uint16_t keyLength;
  char pad;

  std::uint32_t offsetOf(std::size_t index) const {
    return static_cast<std::uint32_t>(index * kCdxPageSize);
  }

  // Packs sorted entries into linked leaves, each as full as it goes; gives, per leaf, its page
  // and its last entry.
  std::vector<std::pair<std::size_t, CdxEntry>> leaves(const std::vector<CdxEntry>& entries) {
    std::vector<std::pair<std::size_t, CdxEntry>> made;
    std::size_t next = 0;
    // The body runs once even without entries, so an empty tag still gets one empty leaf as its
    // root; a key of pad bytes with record 0 then stands for its highest entry.
    do {
      CdxNode node;
      while (next < entries.size()) {
        node.entries.push_back(entries[next]);
        // The fit is tested with the entry already added. One that overflows is taken out again
        // and, as `next` has not moved, opens the following leaf.
        if (!LeafFits(node.entries, keyLength, pad)) {
          node.entries.pop_back();
          break;
        }
        ++next;
      }
      Page page(kCdxPageSize, 0);
      EncodeNode(node, keyLength, pad, page.data());
      pages.push_back(std::move(page));
      made.emplace_back(pages.size() - 1, node.entries.empty()
                                              ? CdxEntry{std::string(keyLength, pad), 0}
                                              : node.entries.back());
    } while (next < entries.size());
    link(made);
    return made;
  }

  // Interior nodes over `children` (page, highest entry), level by level; gives the root page.
  std::size_t build(std::vector<std::pair<std::size_t, CdxEntry>> level) {
    // An entry takes the key, a 4-byte record number and a 4-byte child offset: 18 bytes for a
    // 10-byte key, 248 for a 240-byte one. At least two must fit, or a level would not shrink and
    // the loop would not end.
    const std::size_t perNode = (kCdxPageSize - kCdxInteriorHeader) / (keyLength + 8u);
    while (level.size() > 1) {
      std::vector<std::pair<std::size_t, CdxEntry>> upper;
      for (std::size_t first = 0; first < level.size(); first += perNode) {
        const std::size_t count = std::min(perNode, level.size() - first);
        Page page(kCdxPageSize, 0);
        WriteU16(page.data(), 0);
        WriteU16(page.data() + 2, static_cast<std::uint16_t>(count));
        // Placeholders: the neighbours' offsets are known only once the level is complete, and
        // link then overwrites both fields.
        WriteU32(page.data() + 4, kNoPage);
        WriteU32(page.data() + 8, kNoPage);
        for (std::size_t i = 0; i < count; ++i) {
          std::uint8_t* e = page.data() + kCdxInteriorHeader + i * (keyLength + 8u);
          const auto& [child, highest] = level[first + i];
          std::memcpy(e, highest.key.data(), keyLength);
          WriteU32BE(e + keyLength, highest.recno);
          WriteU32BE(e + keyLength + 4, offsetOf(child));
        }
        pages.push_back(std::move(page));
        // The level is in ascending order, so the last child's highest entry is also the highest
        // of this node.
        upper.emplace_back(pages.size() - 1, level[first + count - 1].second);
      }
      link(upper);
      level = std::move(upper);
    }
    Page& root = pages[level.front().first];
    // The bit is added to the field instead of replacing it: with a single leaf the root is that
    // leaf, and its other flags must survive.
    WriteU16(root.data(), static_cast<std::uint16_t>(ReadU16(root.data()) | 1));
    return level.front().first;
  }

  // Stores the left neighbour at byte 4 and the right one at byte 8. For leaves on pages 4, 5 and
  // 6, page 5 gets 2048 and 3072; the two outer ends get kNoPage.
  void link(const std::vector<std::pair<std::size_t, CdxEntry>>& nodes) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      Page& page = pages[nodes[i].first];
      WriteU32(page.data() + 4, i > 0 ? offsetOf(nodes[i - 1].first) : kNoPage);
      WriteU32(page.data() + 8, i + 1 < nodes.size() ? offsetOf(nodes[i + 1].first) : kNoPage);
    }
  }
};

// A tag header: two pages, the second the expression pool.
void fillTagHeader(Page& first, Page& second, std::uint32_t root, std::uint16_t keyLength,
                   std::uint8_t options, const std::string& expression,
                   const std::string& forExpression) {
  WriteU32(first.data(), root);
  WriteU16(first.data() + 12, keyLength);
  first[14] = static_cast<std::uint8_t>(options | (forExpression.empty() ? 0 : kTagHasFor));
  first[15] = 1;  // signature
  // What Visual FoxPro 9 writes here in every tag header it makes.
  static constexpr std::uint8_t kFoxPro[] = {3, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0};
  std::memcpy(first.data() + 16, kFoxPro, sizeof kFoxPro);
  // The pool holds the key expression and then the FOR expression, each ending with a zero.
  const auto expressionLength = static_cast<std::uint16_t>(expression.size() + 1);
  WriteU16(first.data() + 502, 0);  // ascending
  WriteU16(first.data() + 504, expressionLength);
  WriteU16(first.data() + 506, static_cast<std::uint16_t>(forExpression.size() + 1));
  WriteU16(first.data() + 508, 0);
  WriteU16(first.data() + 510, expressionLength);
  // Both pages arrive zero-filled, which supplies the closing zeros. "numart" takes 7 bytes, so
  // the FOR expression starts at position 7; an empty one still counts its zero and has length 1.
  std::memcpy(second.data(), expression.data(), expression.size());
  std::memcpy(second.data() + expressionLength, forExpression.data(), forExpression.size());
}

}  // namespace

Result<std::string> CdxImage(const std::vector<CdxTagSpec>& tags) {
  for (const auto& tag : tags) {
    // The two expressions may have 509 bytes together, which with their closing zeros makes 511 of
    // the pool page's 512.
    if (tag.name.empty() || tag.name.size() > 10 || tag.keyLength == 0 || tag.keyLength > 240 ||
        tag.expression.size() + tag.forExpression.size() >= kCdxPageSize - 2) {
      return Error(ErrorKind::kInvalidValue, "Invalid index tag " + tag.name);
    }
    // build copies keyLength bytes out of a key without looking at its size, so a shorter key
    // would be read past its end.
    for (const auto& entry : tag.entries) {
      if (entry.key.size() != tag.keyLength) {
        return Error(ErrorKind::kInvalidValue,
                     "A key of tag " + tag.name + " has the wrong length");
      }
    }
  }
  std::vector<Page> pages(2, Page(kCdxPageSize, 0));  // the tag directory's header
  std::vector<CdxEntry> directory;
  for (const auto& tag : tags) {
    const std::size_t headerPage = pages.size();
    pages.emplace_back(kCdxPageSize, 0);
    pages.emplace_back(kCdxPageSize, 0);
    std::vector<CdxEntry> sorted = tag.entries;
    // Equal keys go in record order; CdxFile::Holds depends on this when it descends by key and
    // record together.
    std::stable_sort(sorted.begin(), sorted.end(), [](const CdxEntry& a, const CdxEntry& b) {
      return a.key != b.key ? a.key < b.key : a.recno < b.recno;
    });
    TreeBuilder builder{pages, tag.keyLength, tag.pad};
    const std::size_t root = builder.build(builder.leaves(sorted));
    // References into `pages` are taken only now, after the tree has stopped adding pages.
    fillTagHeader(pages[headerPage], pages[headerPage + 1],
                  static_cast<std::uint32_t>(root * kCdxPageSize), tag.keyLength, tag.options,
                  tag.expression, tag.forExpression);
    std::string name = tag.name;
    for (auto& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    name.resize(10, ' ');
    // The record number field carries the header's offset here, and loadTags reads it back as
    // such. The first tag's header is page 2, so its entry holds 1024.
    directory.push_back({name, static_cast<std::uint32_t>(headerPage * kCdxPageSize)});
  }
  std::sort(directory.begin(), directory.end(),
            [](const CdxEntry& a, const CdxEntry& b) { return a.key < b.key; });
  TreeBuilder builder{pages, 10, ' '};
  const std::size_t root = builder.build(builder.leaves(directory));
  fillTagHeader(pages[0], pages[1], static_cast<std::uint32_t>(root * kCdxPageSize), 10,
                kTagCompact | kTagCompound | kTagStructural, "", "");

  std::string image;
  for (const auto& page : pages) image.append(page.begin(), page.end());
  return image;
}

Status WriteCdx(const std::filesystem::path& path, const std::vector<CdxTagSpec>& tags) {
  // The image is complete before the file is created, so invalid tags leave no file behind.
  auto image = CdxImage(tags);
  if (!image) return image.error();
  auto file = File::CreateNew(path);
  if (!file) return file.error();
  return file->WriteAt(0, image->data(), image->size());
}

}  // namespace qivo::dbf

#include "dbf/table/cdx_builder.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "dbf/table/file.hpp"
#include "dbf/table/table_header.hpp"

namespace qivo::dbf {
namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFF;
constexpr std::size_t kLeafHeader = 24;
constexpr std::size_t kInteriorHeader = 12;

int bitsFor(std::uint64_t value) {
  int bits = 0;
  while (bits < 64 && (value >> bits) != 0) ++bits;
  return bits;
}

using Page = std::vector<std::uint8_t>;

struct TreeBuilder {
  std::vector<Page>& pages;  // the whole file, page by page
  std::uint16_t keyLength;
  char pad;

  std::uint32_t offsetOf(std::size_t index) const {
    return static_cast<std::uint32_t>(index * kCdxPageSize);
  }

  // Packs sorted entries into linked leaves; gives, per leaf, its page and its last entry.
  std::vector<std::pair<std::size_t, CdxEntry>> leaves(const std::vector<CdxEntry>& entries) {
    std::uint32_t highest = 0;
    for (const auto& e : entries) highest = std::max(highest, e.recno);
    const int keyBits = bitsFor(keyLength);
    const int bytes = std::max(3, (bitsFor(highest) + 2 * keyBits + 7) / 8);
    const int recordBits = bytes * 8 - 2 * keyBits;
    std::vector<std::pair<std::size_t, CdxEntry>> made;
    std::size_t next = 0;
    do {
      Page page(kCdxPageSize, 0);
      std::size_t count = 0;
      std::size_t keyEnd = kCdxPageSize;
      std::string previous;
      while (next < entries.size()) {
        const std::string& key = entries[next].key;
        std::size_t trail = 0;
        while (trail < key.size() && key[key.size() - 1 - trail] == pad) ++trail;
        std::size_t duplicate = 0;
        while (duplicate < previous.size() && duplicate < key.size() - trail &&
               previous[duplicate] == key[duplicate]) {
          ++duplicate;
        }
        const std::size_t stored = key.size() - duplicate - trail;
        if (kLeafHeader + (count + 1) * bytes + (kCdxPageSize - keyEnd) + stored > kCdxPageSize) {
          break;
        }
        keyEnd -= stored;
        std::memcpy(page.data() + keyEnd, key.data() + duplicate, stored);
        const std::uint64_t packed = static_cast<std::uint64_t>(entries[next].recno) |
                                     static_cast<std::uint64_t>(duplicate) << recordBits |
                                     static_cast<std::uint64_t>(trail) << (recordBits + keyBits);
        for (int b = 0; b < bytes; ++b) {
          page[kLeafHeader + count * bytes + b] = static_cast<std::uint8_t>(packed >> (8 * b));
        }
        previous = key;
        ++count;
        ++next;
      }
      WriteU16(page.data(), 2);  // leaf
      WriteU16(page.data() + 2, static_cast<std::uint16_t>(count));
      WriteU32(page.data() + 4, kNone);
      WriteU32(page.data() + 8, kNone);
      WriteU16(page.data() + 12, static_cast<std::uint16_t>(keyEnd - kLeafHeader - count * bytes));
      WriteU32(page.data() + 14, recordBits >= 32 ? 0xFFFFFFFFu : (1u << recordBits) - 1);
      page[18] = static_cast<std::uint8_t>((1u << keyBits) - 1);
      page[19] = static_cast<std::uint8_t>((1u << keyBits) - 1);
      page[20] = static_cast<std::uint8_t>(recordBits);
      page[21] = static_cast<std::uint8_t>(keyBits);
      page[22] = static_cast<std::uint8_t>(keyBits);
      page[23] = static_cast<std::uint8_t>(bytes);
      pages.push_back(std::move(page));
      made.emplace_back(pages.size() - 1,
                        count > 0 ? entries[next - 1] : CdxEntry{std::string(keyLength, pad), 0});
    } while (next < entries.size());
    link(made);
    return made;
  }

  // Interior nodes over `children` (page, highest entry), level by level; gives the root page.
  std::size_t build(std::vector<std::pair<std::size_t, CdxEntry>> level) {
    const std::size_t perNode = (kCdxPageSize - kInteriorHeader) / (keyLength + 8u);
    while (level.size() > 1) {
      std::vector<std::pair<std::size_t, CdxEntry>> upper;
      for (std::size_t first = 0; first < level.size(); first += perNode) {
        const std::size_t count = std::min(perNode, level.size() - first);
        Page page(kCdxPageSize, 0);
        WriteU16(page.data(), 0);
        WriteU16(page.data() + 2, static_cast<std::uint16_t>(count));
        WriteU32(page.data() + 4, kNone);
        WriteU32(page.data() + 8, kNone);
        for (std::size_t i = 0; i < count; ++i) {
          std::uint8_t* e = page.data() + kInteriorHeader + i * (keyLength + 8u);
          const auto& [child, highest] = level[first + i];
          std::memcpy(e, highest.key.data(), keyLength);
          WriteU32BE(e + keyLength, highest.recno);
          WriteU32BE(e + keyLength + 4, offsetOf(child));
        }
        pages.push_back(std::move(page));
        upper.emplace_back(pages.size() - 1, level[first + count - 1].second);
      }
      link(upper);
      level = std::move(upper);
    }
    Page& root = pages[level.front().first];
    WriteU16(root.data(), static_cast<std::uint16_t>(ReadU16(root.data()) | 1));
    return level.front().first;
  }

  void link(const std::vector<std::pair<std::size_t, CdxEntry>>& nodes) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      Page& page = pages[nodes[i].first];
      WriteU32(page.data() + 4, i > 0 ? offsetOf(nodes[i - 1].first) : kNone);
      WriteU32(page.data() + 8, i + 1 < nodes.size() ? offsetOf(nodes[i + 1].first) : kNone);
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
  std::memcpy(second.data(), expression.data(), expression.size());
  std::memcpy(second.data() + expressionLength, forExpression.data(), forExpression.size());
}

}  // namespace

Status WriteCdx(const std::filesystem::path& path, const std::vector<CdxTagSpec>& tags) {
  for (const auto& tag : tags) {
    if (tag.name.empty() || tag.name.size() > 10 || tag.keyLength == 0 || tag.keyLength > 240 ||
        tag.expression.size() + tag.forExpression.size() >= kCdxPageSize - 2) {
      return Error(ErrorKind::kInvalidValue, "Invalid index tag " + tag.name);
    }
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
    std::stable_sort(sorted.begin(), sorted.end(), [](const CdxEntry& a, const CdxEntry& b) {
      return a.key != b.key ? a.key < b.key : a.recno < b.recno;
    });
    TreeBuilder builder{pages, tag.keyLength, tag.pad};
    const std::size_t root = builder.build(builder.leaves(sorted));
    fillTagHeader(pages[headerPage], pages[headerPage + 1],
                  static_cast<std::uint32_t>(root * kCdxPageSize), tag.keyLength, tag.options,
                  tag.expression, tag.forExpression);
    std::string name = tag.name;
    for (auto& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    name.resize(10, ' ');
    directory.push_back({name, static_cast<std::uint32_t>(headerPage * kCdxPageSize)});
  }
  std::sort(directory.begin(), directory.end(),
            [](const CdxEntry& a, const CdxEntry& b) { return a.key < b.key; });
  TreeBuilder builder{pages, 10, ' '};
  const std::size_t root = builder.build(builder.leaves(directory));
  fillTagHeader(pages[0], pages[1], static_cast<std::uint32_t>(root * kCdxPageSize), 10,
                kTagCompact | kTagCompound | kTagStructural, "", "");

  auto file = File::CreateNew(path);
  if (!file) return file.error();
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (auto written = file->WriteAt(i * kCdxPageSize, pages[i].data(), kCdxPageSize); !written) {
      return written;
    }
  }
  return {};
}

}  // namespace qivo::dbf

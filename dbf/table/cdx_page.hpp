#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dbf/table/cdx_file.hpp"
#include "dbf/table/error.hpp"

namespace qivo::dbf {

inline constexpr std::uint32_t kNoPage = 0xFFFFFFFF;
inline constexpr std::uint16_t kNodeRoot = 0x01;
inline constexpr std::uint16_t kNodeLeaf = 0x02;
// The bytes before the entries of an interior page: attributes, count, left and right siblings.
inline constexpr std::size_t kCdxInteriorHeader = 12;

// One page of a tag's tree, decoded: full keys in order, and for interior pages the child each
// entry leads to (the entry holds the last key and record number under that child).
struct CdxNode {
  std::uint16_t attributes = kNodeLeaf;  // root, leaf and FoxPro's own bits, kept as found
  std::uint32_t left = kNoPage;
  std::uint32_t right = kNoPage;
  std::vector<CdxEntry> entries;
  std::vector<std::uint32_t> children;

  [[nodiscard]] bool leaf() const { return (attributes & kNodeLeaf) != 0; }
  [[nodiscard]] bool root() const { return (attributes & kNodeRoot) != 0; }
};

// Decodes a 512-byte page; every count and width is checked against the page. `what` names the
// page in errors.
Result<CdxNode> DecodeNode(const std::uint8_t* page, std::uint16_t keyLength, char pad,
                           const std::string& what);

// How many entries an interior page holds for keys of this length.
std::size_t InteriorCapacity(std::uint16_t keyLength);

// Whether the entries fit one leaf page in FoxPro's compact layout.
bool LeafFits(const std::vector<CdxEntry>& entries, std::uint16_t keyLength, char pad);

// Encodes a node into a 512-byte page the way FoxPro lays it out: leaf entries with the
// narrowest width that holds the page's largest record number, duplicate and trailing counts in
// canonical form, key bytes packed from the page end, unused bytes zero. The node must fit.
void EncodeNode(const CdxNode& node, std::uint16_t keyLength, char pad, std::uint8_t* page);

}  // namespace qivo::dbf

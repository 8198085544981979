/*
 * Translates index pages between their 512-byte form and CdxNode. Interior pages hold whole keys
 * in fixed-size entries; leaf entries hold a record number with duplicate and trailing counts, and
 * only the middle bytes of each key are stored. Decoding takes the field widths from the page,
 * while encoding and the fit test both get them from layoutFor, so those two agree on what a leaf
 * holds. EncodeNode does not check for room, so a node must satisfy LeafFits or InteriorCapacity
 * first.
 */
#include "dbf/table/cdx_page.hpp"

#include <algorithm>
#include <cstring>

#include "dbf/table/table_header.hpp"

namespace qivo::dbf {
namespace {

constexpr std::size_t kLeafHeader = 24;
constexpr std::size_t kLeafRoom = kCdxPageSize - kLeafHeader;  // 488 bytes for entries and keys

int bitsFor(std::uint64_t value) {
  // Zero needs no bits and 300 needs 9. The limit is tested first because shifting a 64-bit value
  // by 64 is undefined.
  int bits = 0;
  while (bits < 64 && (value >> bits) != 0) ++bits;
  return bits;
}

// The widths FoxPro picks for a leaf: duplicate and trailing counts as wide as the key length
// needs, entries of the fewest bytes that also hold the largest record number.
struct LeafLayout {
  int countBits = 0;
  int recordBits = 0;
  std::size_t entryBytes = 0;
};

LeafLayout layoutFor(const std::vector<CdxEntry>& entries, std::uint16_t keyLength) {
  LeafLayout layout;
  // A key made wholly of pad has a trailing count equal to keyLength, so the width must hold that
  // number itself: 4 bits for a length of 10.
  layout.countBits = bitsFor(keyLength);
  std::uint32_t highest = 0;
  for (const auto& e : entries) highest = std::max(highest, e.recno);
  const int needed = bitsFor(highest);
  layout.entryBytes = 1;
  // Whole bytes are added until the bits left beside the two counts hold the record number. With
  // 4-bit counts and a highest record of 300 (9 bits), two bytes leave 8 and three leave 16, so
  // entries take 3 bytes. An empty leaf still gets at least one record bit.
  while (static_cast<int>(layout.entryBytes * 8) - 2 * layout.countBits < std::max(needed, 1)) {
    ++layout.entryBytes;
  }
  layout.recordBits = static_cast<int>(layout.entryBytes * 8) - 2 * layout.countBits;
  return layout;
}

std::size_t trailOf(const std::string& key, char pad) {
  std::size_t trail = 0;
  while (trail < key.size() && key[key.size() - 1 - trail] == pad) ++trail;
  return trail;
}

// Duplicate count: the prefix shared with the previous key, never reaching into the trailing pad
// of either key.
std::size_t duplicateOf(const std::string& previous, std::size_t previousTrail,
                        const std::string& key, std::size_t trail) {
  // Both keys must have the same length. With a space as pad, "AB  " followed by "AB C" gives a
  // limit of 2, so the matching third byte is stored again. The limit also keeps duplicate plus
  // trail within the key, so the stored length cannot wrap below zero.
  const std::size_t limit = key.size() - std::max(previousTrail, trail);
  std::size_t duplicate = 0;
  while (duplicate < limit && previous[duplicate] == key[duplicate]) ++duplicate;
  return duplicate;
}

// Bytes the entries take in a leaf with `layout`.
std::size_t leafBytes(const std::vector<CdxEntry>& entries, const LeafLayout& layout, char pad) {
  std::size_t used = 0;
  std::size_t previousTrail = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& key = entries[i].key;
    const std::size_t trail = trailOf(key, pad);
    const std::size_t duplicate =
        i == 0 ? 0 : duplicateOf(entries[i - 1].key, previousTrail, key, trail);
    used += layout.entryBytes + key.size() - duplicate - trail;
    previousTrail = trail;
  }
  return used;
}

}  // namespace

std::size_t InteriorCapacity(std::uint16_t keyLength) {
  return (kCdxPageSize - kCdxInteriorHeader) / (keyLength + 8u);
}

bool LeafFits(const std::vector<CdxEntry>& entries, std::uint16_t keyLength, char pad) {
  // The layout depends on the whole set: one high record number can widen every entry, so adding a
  // key may cost more than its own bytes.
  return leafBytes(entries, layoutFor(entries, keyLength), pad) <= kLeafRoom;
}

Result<CdxNode> DecodeNode(const std::uint8_t* p, std::uint16_t keyLength, char pad,
                           const std::string& what) {
  const auto damaged = [&](const std::string& why) {
    return Error(ErrorKind::kDamaged, "Damaged index " + what + " " + why);
  };
  CdxNode node;
  node.attributes = ReadU16(p);
  const std::uint16_t count = ReadU16(p + 2);
  node.left = ReadU32(p + 4);
  node.right = ReadU32(p + 8);
  if (!node.leaf()) {
    const std::size_t entrySize = keyLength + 8u;
    if (kCdxInteriorHeader + count * entrySize > kCdxPageSize) return damaged("has too many keys");
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* e = p + kCdxInteriorHeader + i * entrySize;
      node.entries.push_back(
          {std::string(reinterpret_cast<const char*>(e), keyLength), ReadU32BE(e + keyLength)});
      node.children.push_back(ReadU32BE(e + keyLength + 4));
    }
    return node;
  }
  const std::uint32_t recordMask = ReadU32(p + 14);
  const std::uint8_t duplicateMask = p[18];
  const std::uint8_t trailMask = p[19];
  const int recordBits = p[20];
  const int duplicateBits = p[21];
  const int trailBits = p[22];
  const std::size_t entryBytes = p[23];
  // These limits keep an entry within the 64-bit `packed`, the shifts below defined and the entry
  // array inside the page.
  if (entryBytes == 0 || entryBytes > 8 || recordBits + duplicateBits + trailBits > 64 ||
      recordBits > 32 || duplicateBits > 8 || trailBits > 8 ||
      kLeafHeader + count * entryBytes > kCdxPageSize) {
    return damaged("has an impossible key layout");
  }
  std::size_t keyEnd = kCdxPageSize;  // key bytes are packed from the end of the page down
  std::string previous;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t packed = 0;
    for (std::size_t b = 0; b < entryBytes; ++b) {
      packed |= static_cast<std::uint64_t>(p[kLeafHeader + i * entryBytes + b]) << (8 * b);
    }
    const std::uint32_t recno = static_cast<std::uint32_t>(packed) & recordMask;
    const std::size_t duplicate = (packed >> recordBits) & duplicateMask;
    const std::size_t trail = (packed >> (recordBits + duplicateBits)) & trailMask;
    // The first entry has no previous key, so its duplicate count must be 0. The sum check keeps
    // `stored` from wrapping.
    if (duplicate + trail > keyLength || duplicate > previous.size()) {
      return damaged("has an impossible key");
    }
    const std::size_t stored = keyLength - duplicate - trail;
    // `stored > keyEnd` comes first because the unsigned subtraction after it would wrap.
    if (stored > keyEnd || keyEnd - stored < kLeafHeader + count * entryBytes) {
      return damaged("has keys overlapping its entries");
    }
    keyEnd -= stored;
    std::string key = previous.substr(0, duplicate);
    key.append(reinterpret_cast<const char*>(p + keyEnd), stored);
    key.append(trail, pad);
    // The entry takes a copy, so this must come before `key` is moved into `previous`.
    node.entries.push_back({key, recno});
    previous = std::move(key);
  }
  return node;
}

void EncodeNode(const CdxNode& node, std::uint16_t keyLength, char pad, std::uint8_t* p) {
  std::memset(p, 0, kCdxPageSize);
  WriteU16(p, node.attributes);
  WriteU16(p + 2, static_cast<std::uint16_t>(node.entries.size()));
  WriteU32(p + 4, node.left);
  WriteU32(p + 8, node.right);
  if (!node.leaf()) {
    for (std::size_t i = 0; i < node.entries.size(); ++i) {
      std::uint8_t* e = p + kCdxInteriorHeader + i * (keyLength + 8u);
      std::memcpy(e, node.entries[i].key.data(), keyLength);
      WriteU32BE(e + keyLength, node.entries[i].recno);
      WriteU32BE(e + keyLength + 4, node.children[i]);
    }
    return;
  }
  const LeafLayout layout = layoutFor(node.entries, keyLength);
  const int countBits = layout.countBits;
  std::size_t keyEnd = kCdxPageSize;
  std::size_t previousTrail = 0;
  for (std::size_t i = 0; i < node.entries.size(); ++i) {
    const std::string& key = node.entries[i].key;
    const std::size_t trail = trailOf(key, pad);
    const std::size_t duplicate =
        i == 0 ? 0 : duplicateOf(node.entries[i - 1].key, previousTrail, key, trail);
    const std::size_t stored = key.size() - duplicate - trail;
    keyEnd -= stored;
    std::memcpy(p + keyEnd, key.data() + duplicate, stored);
    // With 16 record bits and 4-bit counts, record 300, duplicate 2 and trail 1 pack to 0x12012C,
    // written low byte first as 2C 01 12.
    const std::uint64_t packed = static_cast<std::uint64_t>(node.entries[i].recno) |
                                 static_cast<std::uint64_t>(duplicate) << layout.recordBits |
                                 static_cast<std::uint64_t>(trail)
                                     << (layout.recordBits + countBits);
    for (std::size_t b = 0; b < layout.entryBytes; ++b) {
      p[kLeafHeader + i * layout.entryBytes + b] = static_cast<std::uint8_t>(packed >> (8 * b));
    }
    previousTrail = trail;
  }
  WriteU16(p + 12, static_cast<std::uint16_t>(kLeafRoom - leafBytes(node.entries, layout, pad)));
  // Shifting a 32-bit 1 by 32 is undefined, so the full mask is written out.
  WriteU32(p + 14, layout.recordBits >= 32 ? 0xFFFFFFFFu : (1u << layout.recordBits) - 1);
  p[18] = static_cast<std::uint8_t>((1u << countBits) - 1);
  p[19] = static_cast<std::uint8_t>((1u << countBits) - 1);
  p[20] = static_cast<std::uint8_t>(layout.recordBits);
  p[21] = static_cast<std::uint8_t>(countBits);
  p[22] = static_cast<std::uint8_t>(countBits);
  p[23] = static_cast<std::uint8_t>(layout.entryBytes);
}

}  // namespace qivo::dbf

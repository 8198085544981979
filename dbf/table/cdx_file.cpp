#include "dbf/table/cdx_file.hpp"

#include <cstring>
#include <set>

#include "dbf/table/cdx_page.hpp"
#include "dbf/table/table_header.hpp"

namespace qivo::dbf {
namespace {

constexpr int kMaximumDepth = 64;

std::string cString(const std::uint8_t* p, std::size_t length) {
  std::size_t n = 0;
  while (n < length && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

}  // namespace

std::string IntegerKey(std::int32_t value) {
  const std::uint32_t bits = static_cast<std::uint32_t>(value) ^ 0x80000000u;
  std::string key(4, '\0');
  WriteU32BE(reinterpret_cast<std::uint8_t*>(key.data()), bits);
  return key;
}

std::int32_t DecodeIntegerKey(std::string_view key) {
  if (key.size() < 4) return 0;
  return static_cast<std::int32_t>(ReadU32BE(reinterpret_cast<const std::uint8_t*>(key.data())) ^
                                   0x80000000u);
}

std::string NumberKey(double value) {
  if (value == 0) value = 0;  // -0 and 0 share one key
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  bits = (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
  std::string key(8, '\0');
  for (int i = 0; i < 8; ++i) key[i] = static_cast<char>(bits >> (8 * (7 - i)));
  return key;
}

double DecodeNumberKey(std::string_view key) {
  if (key.size() < 8) return 0;
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = bits << 8 | static_cast<unsigned char>(key[i]);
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
  auto names = collectEntries(*directory, ' ');
  if (!names) return names.error();
  for (auto& entry : *names) {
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

Result<HeldLock> CdxFile::lockForReading() const {
  auto lock =
      AcquireLock(file_, kCompanionLockOffset, LockMode::kShared, locks_, ErrorKind::kFileInUse,
                  "Index " + file_.path().filename().string() + " is in use by another user");
  if (!lock) return lock;
  // Other users may have grown the index since it was opened; pages they added are valid now.
  auto size = file_.Size();
  if (!size) return size.error();
  size_ = *size;
  return lock;
}

Result<CdxTag> CdxFile::readTagHeader(std::uint32_t offset) const {
  const std::string name = file_.path().filename().string();
  if (offset % kCdxPageSize != 0 || static_cast<std::uint64_t>(offset) + 2 * kCdxPageSize > size_) {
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
  if (tag.collation == "MACHINE") tag.collation.clear();
  tag.descending = ReadU16(h + 502) != 0;
  const std::uint16_t forPosition = ReadU16(h + 504);
  const std::uint16_t forLength = ReadU16(h + 506);
  const std::uint16_t keyPosition = ReadU16(h + 508);
  const std::uint16_t keyLength = ReadU16(h + 510);
  if (tag.keyLength == 0 || tag.keyLength > 240 || keyPosition + keyLength > kCdxPageSize ||
      forPosition + forLength > kCdxPageSize) {
    return Error(ErrorKind::kDamaged,
                 "Damaged index " + name + ": tag header at " + std::to_string(offset));
  }
  tag.keyExpression = cString(h + kCdxPageSize + keyPosition, keyLength);
  tag.forExpression = cString(h + kCdxPageSize + forPosition, forLength);
  return tag;
}

Result<CdxFile::Node> CdxFile::readNode(std::uint32_t offset, std::uint16_t keyLength,
                                        char pad) const {
  const std::string name = file_.path().filename().string();
  const auto damaged = [&](const std::string& what) {
    return Error(ErrorKind::kDamaged,
                 "Damaged index " + name + ": page " + std::to_string(offset) + " " + what);
  };
  if (offset % kCdxPageSize != 0 || static_cast<std::uint64_t>(offset) + kCdxPageSize > size_) {
    return damaged("is outside the file");
  }
  std::uint8_t p[kCdxPageSize];
  auto got = file_.ReadAt(offset, p, sizeof p);
  if (!got) return got.error();
  if (*got != sizeof p) return damaged("is cut short");
  auto decoded = DecodeNode(p, keyLength, pad, name + ": page " + std::to_string(offset));
  if (!decoded) return decoded.error();
  Node node;
  node.leaf = decoded->leaf();
  node.right = decoded->right;
  node.entries = std::move(decoded->entries);
  node.children = std::move(decoded->children);
  return node;
}

Result<std::vector<CdxEntry>> CdxFile::Entries(const CdxTag& tag, char pad) const {
  auto lock = lockForReading();
  if (!lock) return lock.error();
  return collectEntries(tag, pad);
}

Result<std::vector<CdxEntry>> CdxFile::collectEntries(const CdxTag& tag, char pad) const {
  std::uint32_t page = tag.root;
  for (int depth = 0;; ++depth) {
    if (depth > kMaximumDepth) return Error(ErrorKind::kDamaged, "Damaged index: too deep");
    auto node = readNode(page, tag.keyLength, pad);
    if (!node) return node.error();
    if (node->leaf) break;
    if (node->children.empty()) return std::vector<CdxEntry>{};
    page = node->children.front();
  }
  std::vector<CdxEntry> entries;
  auto walked = walkLeaves(page, tag, pad, [&](CdxEntry& entry) {
    entries.push_back(std::move(entry));
    return true;
  });
  if (!walked) return walked.error();
  return entries;
}

Result<std::vector<std::uint32_t>> CdxFile::Seek(const CdxTag& tag, std::string_view key,
                                                 char pad) const {
  auto lock = lockForReading();
  if (!lock) return lock.error();
  std::vector<std::uint32_t> found;
  if (key.size() != tag.keyLength) return found;
  std::uint32_t page = tag.root;
  for (int depth = 0;; ++depth) {
    if (depth > kMaximumDepth) return Error(ErrorKind::kDamaged, "Damaged index: too deep");
    auto node = readNode(page, tag.keyLength, pad);
    if (!node) return node.error();
    if (node->leaf) break;
    // Entry i holds the highest key under child i: the first one not below the key leads down.
    std::size_t i = 0;
    while (i < node->entries.size() && node->entries[i].key < key) ++i;
    if (i == node->entries.size()) return found;
    page = node->children[i];
  }
  auto walked = walkLeaves(page, tag, pad, [&](CdxEntry& entry) {
    if (entry.key > key) return false;
    if (entry.key == key) found.push_back(entry.recno);
    return true;
  });
  if (!walked) return walked.error();
  return found;
}

Status CdxFile::walkLeaves(std::uint32_t page, const CdxTag& tag, char pad,
                           const std::function<bool(CdxEntry&)>& visit) const {
  std::set<std::uint32_t> seen;
  while (page != kNoPage) {
    if (!seen.insert(page).second) {
      return Error(ErrorKind::kDamaged, "Damaged index: its pages form a loop");
    }
    auto node = readNode(page, tag.keyLength, pad);
    if (!node) return node.error();
    if (!node->leaf) return Error(ErrorKind::kDamaged, "Damaged index: a leaf links to a branch");
    for (auto& entry : node->entries) {
      if (!visit(entry)) return {};
    }
    page = node->right;
  }
  return {};
}

}  // namespace qivo::dbf

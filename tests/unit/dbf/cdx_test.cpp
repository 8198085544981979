// Compound indexes: a built index reads back key for key, seeks find every duplicate across
// pages and levels, and a damaged index is an error, never a read outside the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "dbf/table/cdx_builder.hpp"
#include "dbf/table/cdx_file.hpp"
#include "unit/dbf/dbf_testing.hpp"

namespace qivo::dbf {
namespace {

// Exercises the index code by writing tags of key and record pairs with WriteCdx into a temporary
// folder, reopening the file with CdxFile::Open and comparing what Entries, Seek and Holds return
// with answers worked out from the record numbers. The keys built here are zero-padded and filled
// with spaces to the tag's width, so for numbers 0 to 99999 their byte order is the numeric order:
// 7 at width 20 gives K00007 and 14 spaces. Each test builds its own data, and the one on number
// keys needs no file.
std::string charKey(int n, std::size_t width) {
  char text[32];
  std::snprintf(text, sizeof text, "K%05d", n);
  std::string key = text;
  key.resize(width, ' ');
  return key;
}

TEST(Cdx, BuiltIndexReadsBackAndSeeksAcrossLevels) {
  qivo::testing::TempFolder folder;
  // 3000 records, keys repeated three times: several leaf levels and branch pages.
  CdxTagSpec byKey{"NUMART", "numart", 20, ' ', kTagCompact | kTagCompound, {}};
  CdxTagSpec byNumber{"PIEZAS", "piezas", 4, '\0', kTagCompact | kTagCompound, {}};
  std::vector<std::uint32_t> order(3000);
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i + 1;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  // The records arrive shuffled, so the sorted entries checked below cannot simply be the order of
  // insertion.
  for (const std::uint32_t recno : order) {
    // The remainder gives each key to three records: K00005 belongs to 5, 1005 and 2005.
    byKey.entries.push_back({charKey(static_cast<int>(recno % 1000), 20), recno});
    // Every record has its own number here, from -1499 for record 1 to 1500 for record 3000, so
    // both signs are covered.
    byNumber.entries.push_back({IntegerKey(static_cast<std::int32_t>(recno) - 1500), recno});
  }
  const auto path = folder.path() / "arts.cdx";
  ASSERT_TRUE(WriteCdx(path, {byKey, byNumber}).has_value());
  auto cdx = CdxFile::Open(path, {});
  ASSERT_TRUE(cdx.has_value()) << cdx.error().message();
  ASSERT_EQ(cdx->tags().size(), 2u);
  EXPECT_EQ(cdx->tags()[0].name, "NUMART");
  EXPECT_EQ(cdx->tags()[0].keyExpression, "numart");

  auto entries = cdx->Entries(cdx->tags()[0], ' ');
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 3000u);
  EXPECT_TRUE(std::is_sorted(entries->begin(), entries->end(),
                             [](const CdxEntry& a, const CdxEntry& b) { return a.key < b.key; }));
  for (const int n : {0, 1, 499, 999}) {
    auto found = cdx->Seek(cdx->tags()[0], charKey(n, 20), ' ');
    ASSERT_TRUE(found.has_value());
    // Sorted first, so the check does not depend on the order in which Seek returns equal keys.
    std::sort(found->begin(), found->end());
    // Records count from 1, so remainder 0 first occurs at record 1000, not at 0.
    const std::uint32_t first = n == 0 ? 1000u : static_cast<std::uint32_t>(n);
    std::vector<std::uint32_t> expected = {first, first + 1000, first + 2000};
    if (n == 0) expected = {1000, 2000, 3000};
    EXPECT_EQ(*found, expected) << n;
  }
  // The two misses lie beyond either end of the tag: K01000 sorts after the last key, K00999, and
  // the blank key before K00000, as a space is below K.
  EXPECT_TRUE(cdx->Seek(cdx->tags()[0], charKey(1000, 20), ' ')->empty());
  EXPECT_TRUE(cdx->Seek(cdx->tags()[0], std::string(20, ' '), ' ')->empty());

  auto numbers = cdx->Entries(cdx->tags()[1], '\0');
  ASSERT_TRUE(numbers.has_value());
  EXPECT_EQ(DecodeIntegerKey(numbers->front().key), -1499);  // negative keys sort first
  EXPECT_EQ(DecodeIntegerKey(numbers->back().key), 1500);
  // Record 1497 holds -3, since 1497 - 1500 = -3.
  auto found = cdx->Seek(cdx->tags()[1], IntegerKey(-3), '\0');
  EXPECT_EQ(*found, std::vector<std::uint32_t>{1497});
}

// Most records of a tag on a field left blank share one key: finding one entry of them goes down
// the tree on key and record, reading one page per level, not the run of records sharing the key.
TEST(Cdx, HoldsFindsOneEntryAmongManyEqualKeysByDescending) {
  qivo::testing::TempFolder folder;
  CdxTagSpec byLine{"NUMLIN", "numlin", 20, ' ', kTagCompact | kTagCompound, {}};
  for (std::uint32_t recno = 1; recno <= 20000; ++recno) {
    if (recno == 7000) continue;  // the record the tag misses
    // Only multiples of 100 get a key of their own, which leaves 19800 records on the blank key.
    const bool blank = recno % 100 != 0;
    byLine.entries.push_back({blank ? std::string(20, ' ') : charKey(recno, 20), recno});
  }
  const auto path = folder.path() / "arts.cdx";
  ASSERT_TRUE(WriteCdx(path, {byLine}).has_value());
  const std::string blank(20, ' ');
  // The false cases need key and record to match together: record 100 exists but under K00100,
  // K00100 exists but not for record 101, and record 7 is filed under the blank key.
  const struct {
    CdxEntry entry;
    bool held;
  } cases[] = {
      {{blank, 1}, true},
      {{blank, 19999}, true},
      {{blank, 12345}, true},
      {{blank, 7000}, false},
      {{blank, 100}, false},
      {{blank, 20001}, false},
      {{charKey(100, 20), 100}, true},
      {{charKey(100, 20), 101}, false},
      {{charKey(20000, 20), 20000}, true},
      {{charKey(7, 20), 7}, false},
  };
  for (const auto& c : cases) {
    auto cdx = CdxFile::Open(path, {});  // no pages kept from an earlier case
    ASSERT_TRUE(cdx.has_value()) << cdx.error().message();
    // The count is a running total, so it is taken after Open and subtracted later, leaving only
    // the pages Holds reads.
    const IndexReadCounts before = IndexReads();
    auto held = cdx->Holds(cdx->tags()[0], c.entry, ' ');
    ASSERT_TRUE(held.has_value()) << held.error().message();
    EXPECT_EQ(*held, c.held) << c.entry.key << " " << c.entry.recno;
    // One page per level of a small tree; a seek of the blank key walks every leaf of its run.
    EXPECT_LE(IndexReads().pages - before.pages, 4u) << c.entry.recno;
  }
}

TEST(Cdx, AnOpenIndexLeavesItsLockByteFree) {
  qivo::testing::TempFolder folder;
  CdxTagSpec tag{"NUMART", "numart", 20, ' ', kTagCompact | kTagCompound, {}};
  tag.entries.push_back({charKey(1, 20), 1});
  const auto path = folder.path() / "arts.cdx";
  ASSERT_TRUE(WriteCdx(path, {tag}).has_value());
  auto cdx = CdxFile::Open(path, {});
  ASSERT_TRUE(cdx.has_value());
  // FoxPro (another open file) must be able to lock the index for a change while it stays open.
  auto other = File::Open(path, File::Access::kReadWrite);
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE(other->TryLock(kCompanionLockOffset, 1, LockMode::kExclusive).value());
  other->Unlock(kCompanionLockOffset, 1);
  // The seek sits between two lock attempts, so the second shows that reading leaves no lock
  // behind either.
  EXPECT_EQ(cdx->Seek(cdx->tags()[0], charKey(1, 20), ' ')->size(), 1u);
  EXPECT_TRUE(other->TryLock(kCompanionLockOffset, 1, LockMode::kExclusive).value());
}

TEST(Cdx, NumberKeysKeepTheOrderOfTheNumbers) {
  const double values[] = {-1e9, -2.5, -0.0, 0.0, 1e-9, 2.5, 3, 1e15};
  for (std::size_t i = 0; i + 1 < std::size(values); ++i) {
    // Less-or-equal, because the neighbours -0.0 and 0.0 share one key; the check after the loop
    // pins that equality.
    EXPECT_LE(NumberKey(values[i]), NumberKey(values[i + 1])) << values[i];
    // Comparing doubles treats -0.0 and 0.0 as equal, so the lost sign of zero does not fail here.
    EXPECT_EQ(DecodeNumberKey(NumberKey(values[i])), values[i]);
  }
  EXPECT_EQ(NumberKey(-0.0), NumberKey(0.0));
}

TEST(Cdx, DamagedIndexesAreErrors) {
  qivo::testing::TempFolder folder;
  CdxTagSpec tag{"NUMART", "numart", 20, ' ', kTagCompact | kTagCompound, {}};
  for (std::uint32_t i = 1; i <= 200; ++i)
    tag.entries.push_back({charKey(static_cast<int>(i), 20), i});
  const auto path = folder.path() / "t.cdx";
  ASSERT_TRUE(WriteCdx(path, {tag}).has_value());
  const std::string good = qivo::testing::ReadFile(path);
  auto cdx = CdxFile::Open(path, {});
  ASSERT_TRUE(cdx.has_value());
  const std::uint32_t root = cdx->tags()[0].root;
  const std::uint32_t tagHeader = cdx->tags()[0].headerOffset;

  // Empty bytes mean that the file is cut to length `at`; otherwise they overwrite the file from
  // that offset.
  struct Damage {
    const char* what;
    std::size_t at;
    std::string bytes;
  };
  // The explicit lengths matter: without them a literal starting with a zero byte would become an
  // empty string and select truncation instead.
  const Damage damages[] = {
      {"root beyond the file", tagHeader, std::string("\x00\xF0\xFF\x0F", 4)},
      {"root not on a page", tagHeader, std::string("\x10\x00\x00\x00", 4)},
      {"too many keys in the root", root + 2, std::string("\xFF\x7F", 2)},
      {"key length zero", tagHeader + 12, std::string("\x00\x00", 2)},
      {"expression beyond its page", tagHeader + 510, std::string("\xFF\x7F", 2)},
      {"truncated file", good.size() - 100, ""},
  };
  for (const auto& damage : damages) {
    // Each case starts from the intact bytes, so damages never add up.
    std::string bad = good;
    if (damage.bytes.empty()) {
      bad.resize(damage.at);
    } else {
      bad.replace(damage.at, damage.bytes.size(), damage.bytes);
    }
    qivo::testing::WriteFile(path, bad);
    auto opened = CdxFile::Open(path, {});
    // A placeholder that is not kDamaged, kept when opening already fails.
    Result<std::vector<std::uint32_t>> sought = Error(ErrorKind::kIo, "");
    if (opened) {
      ASSERT_FALSE(opened->tags().empty());
      sought = opened->Seek(opened->tags()[0], charKey(5, 20), ' ');
    }
    // Damage may be noticed on opening or only when the seek reads the page, and either counts.
    const bool refused = !opened || !sought;
    EXPECT_TRUE(refused) << damage.what;
    // The error of the opening comes first; if nothing failed, kIo makes the last check fail too.
    const ErrorKind kind = !opened   ? opened.error().kind()
                           : !sought ? sought.error().kind()
                                     : ErrorKind::kIo;
    EXPECT_EQ(kind, ErrorKind::kDamaged) << damage.what;
  }
}

}  // namespace
}  // namespace qivo::dbf

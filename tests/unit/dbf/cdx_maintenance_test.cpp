// Index maintenance under seeded, replayable random sequences of inserts, key changes,
// deletions and recalls: after every change each tag holds exactly the entries computed from
// the records (what REINDEX would build) and every structural rule holds, while trees grow to
// three levels and, where a FOR expression drops deleted records, shrink to an empty root again.
// A change that would give a candidate tag a second record with one key is refused whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "dbf/table/index_build.hpp"
#include "dbf/table/table_index.hpp"
#include "dbf/table/tag_entries.hpp"
#include "unit/dbf/cdx_invariants.hpp"
#include "unit/dbf/dbf_testing.hpp"

namespace qivo::dbf {
namespace {

// A copied table whose records the test writes itself, with the index kept by TableIndex.
class IndexedCopy {
 public:
  explicit IndexedCopy(const std::filesystem::path& path) : path_(path) {
    auto table = Table::Open(path, Table::Access::kRead, {});
    EXPECT_TRUE(table.has_value()) << table.error().message();
    table_.emplace(std::move(*table));
    auto index = TableIndex::Open(*table_, {});
    EXPECT_TRUE(index.has_value()) << index.error().message();
    index_.emplace(std::move(*index));
    auto file = File::Open(path, File::Access::kReadWrite);
    file_.emplace(std::move(*file));
  }

  const Table& table() const { return *table_; }
  std::uint32_t count() const { return table_->RecordCount().value(); }

  std::vector<std::uint8_t> record(std::uint32_t recno) const {
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(table_->ReadRecords(recno, 1, bytes).value(), 1u);
    return bytes;
  }

  void set(std::vector<std::uint8_t>& record, const char* field, const Value& value) const {
    const Field* f = table_->header().FindField(field);
    ASSERT_NE(f, nullptr) << field;
    ASSERT_TRUE(table_->codec().Encode(*f, value, record.data(), {}).has_value()) << field;
  }

  Status insert(const std::vector<std::uint8_t>& record) {
    const std::uint32_t recno = count() + 1;
    CommitPlan plan;
    std::string bytes(record.begin(), record.end());
    bytes.push_back(static_cast<char>(kEndOfFile));
    plan.Add(TableFileKind::kTable, *file_, table_->header().RecordOffset(recno), bytes);
    std::string count(4, '\0');
    WriteU32(reinterpret_cast<std::uint8_t*>(count.data()), recno);
    plan.Add(TableFileKind::kTable, *file_, 4, count);
    return index_->Change({{recno, nullptr, record.data()}}, plan, commit());
  }

  Status update(std::uint32_t recno, const std::vector<std::uint8_t>& after) {
    const auto before = record(recno);
    CommitPlan plan;
    plan.Add(TableFileKind::kTable, *file_, table_->header().RecordOffset(recno),
             std::string(after.begin(), after.end()));
    return index_->Change({{recno, before.data(), after.data()}}, plan, commit());
  }

  TableIndex::Commit commit() {
    return [this](CommitPlan& plan) {
      return CommitThroughJournal(JournalPathFor(path_), plan, *file_, {});
    };
  }

  // Every tag equals the entries computed from the records and every structural rule holds.
  void verify(const std::string& when) {
    const auto cdxPath = *table_->indexPath();
    auto cdx = CdxFile::Open(cdxPath, {});
    ASSERT_TRUE(cdx.has_value()) << when;
    std::vector<char> pads;
    for (const auto& key : index_->keys()) pads.push_back(key.pad());
    testing::CdxInvariants invariants(cdxPath, pads, count());
    const std::string broken = invariants.Check(cdx->tags());
    ASSERT_EQ(broken, "") << when;
    levels_ = std::max(levels_, invariants.levels());
    testing::ExpectTagsEqualRebuild(path_, when);
  }

  std::uint32_t counter() const {
    const std::string bytes = qivo::testing::ReadFile(*table_->indexPath());
    return ReadU32BE(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 8);
  }

  int levels() const { return levels_; }

 private:
  std::filesystem::path path_;
  std::optional<Table> table_;
  std::optional<TableIndex> index_;
  std::optional<File> file_;
  int levels_ = 0;
};

#ifndef _WIN32
// The record numbers Debian's index_dump (an independent CDX reader) lists for a tag, in order.
// Binary keys are read as numbers, so that no key byte is taken for the end of a line.
std::vector<std::uint32_t> indexDumpRecords(const std::filesystem::path& cdx,
                                            const std::string& tag, bool character) {
  const std::string command = std::string("index_dump --type=") + (character ? "char" : "num") +
                              " '" + cdx.string() + "' " + tag;
  std::vector<std::uint32_t> records;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return records;
  std::string line;
  for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe)) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    const std::string last = line.substr(line.rfind(' ') + 1);
    const bool number = !last.empty() && last.find_first_not_of("0123456789") == std::string::npos;
    records.push_back(number ? static_cast<std::uint32_t>(std::stoul(last)) : 0);
    line.clear();
  }
  pclose(pipe);
  return records;
}
#endif

std::string randomText(std::mt19937& random, std::size_t maximum) {
  static constexpr char kLetters[] = "ABCDEFGHIJ abcdej";
  std::string text(std::uniform_int_distribution<std::size_t>(0, maximum)(random), ' ');
  for (auto& c : text) c = kLetters[random() % (sizeof kLetters - 1)];
  return text;
}

// Checks after every change for the first changes and then every `every`: the full comparison
// recomputes every key of the table, which dominates the test's time.
bool checkNow(int step, int every) { return step < 200 || step % every == 0; }

TEST(CdxMaintenance, NorthwindOrdersUnderRandomChanges) {
  qivo::testing::TempFolder folder;
  testing::CopyFixtures(std::filesystem::path(QIVO_SHARED_FIXTURES) / "vfp-northwind",
                        folder.path());
  IndexedCopy orders(folder.path() / "orders.dbf");
  std::mt19937 random(20240517);
  const std::uint32_t counterBefore = orders.counter();
  std::int64_t nextId = 20000;
  const auto randomise = [&](std::vector<std::uint8_t>& record) {
    // Each key field gets a value and, one time in eight, NULL instead.
    const auto store = [&](const char* field, const Value& value) {
      orders.set(record, field, value);
      if (random() % 8 == 0) orders.set(record, field, Null{});
    };
    store("CUSTOMERID", randomText(random, 5));
    store("EMPLOYEEID", std::int64_t{static_cast<int>(random() % 40) - 10});
    store("ORDERDATE",
          Date{1990 + static_cast<int>(random() % 30), 1 + static_cast<int>(random() % 12), 1});
    store("SHIPPEDDAT", Date{2000, 1, 1 + static_cast<int>(random() % 28)});
    store("SHIPVIA", std::int64_t{random() % 2 == 0 ? 1 : 3});
  };
  constexpr int kSteps = 4000;
  for (int step = 0; step < kSteps; ++step) {
    const std::string when = "step " + std::to_string(step);
    const std::uint32_t count = orders.count();
    const unsigned what = random() % 10;
    if (what < 6) {
      auto record = orders.record(1 + random() % count);
      record[0] = ' ';
      orders.set(record, "ORDERID", nextId++);
      randomise(record);
      ASSERT_TRUE(orders.insert(record).has_value()) << when;
    } else if (what < 9) {
      const std::uint32_t recno = 1 + random() % count;
      auto record = orders.record(recno);
      randomise(record);
      if (random() % 4 == 0) orders.set(record, "ORDERID", nextId++);
      auto changed = orders.update(recno, record);
      ASSERT_TRUE(changed.has_value()) << when << ": " << changed.error().message();
    } else {
      // A second record with an existing primary key: refused, nothing written.
      const std::uint32_t recno = 1 + random() % count;
      std::uint32_t other = 1 + random() % count;
      if (other == recno) other = recno == 1 ? 2 : recno - 1;
      auto record = orders.record(recno);
      const auto taken = orders.table().codec().Decode(
          *orders.table().header().FindField("ORDERID"), orders.record(other).data());
      orders.set(record, "ORDERID", *taken);
      const std::string dbf = qivo::testing::ReadFile(folder.path() / "orders.dbf");
      const std::string cdx = qivo::testing::ReadFile(folder.path() / "orders.cdx");
      auto refused = orders.update(recno, record);
      ASSERT_FALSE(refused.has_value()) << when;
      EXPECT_EQ(refused.error().kind(), ErrorKind::kDuplicateKey);
      ASSERT_EQ(qivo::testing::ReadFile(folder.path() / "orders.dbf"), dbf) << when;
      ASSERT_EQ(qivo::testing::ReadFile(folder.path() / "orders.cdx"), cdx) << when;
    }
    if (checkNow(step, 100)) orders.verify(when);
  }
  orders.verify("the end");
  EXPECT_EQ(orders.levels(), 3);
#ifndef _WIN32  // index_dump is a Linux program
  auto cdx = CdxFile::Open(folder.path() / "orders.cdx", {});
  ASSERT_TRUE(cdx.has_value());
  for (const auto& tag : cdx->tags()) {
    const bool character = tag.name == "CUSTOMERID";
    auto entries = cdx->Entries(tag, character ? ' ' : '\0');
    ASSERT_TRUE(entries.has_value());
    std::vector<std::uint32_t> ours;
    for (const auto& entry : *entries) ours.push_back(entry.recno);
    EXPECT_EQ(indexDumpRecords(folder.path() / "orders.cdx", tag.name, character), ours)
        << tag.name;
  }
#endif
  EXPECT_GT(orders.counter(), counterBefore + 3000);
}

TEST(CdxMaintenance, LongKeysGrowToThreeLevelsAndShrinkToAnEmptyRoot) {
  qivo::testing::TempFolder folder;
  ASSERT_TRUE(CreateTable(folder.path() / "arts.dbf", testing::ArtsSpec()).has_value());
  // Tags as the desktop software has them, one of them without deleted records: a 30-byte key
  // gives branch pages of 13 entries, so a thousand records need three levels.
  ASSERT_TRUE(CreateStructuralIndex(folder.path() / "arts.dbf",
                                    {{"NUMART", "numart", "", kTagCandidate},
                                     {"DESCRIP", "UPPER(descrip)", ".NOT.DELETED()"},
                                     {"CLAVE", "numart+almacen"},
                                     {"PIEZAS", "piezas"},
                                     {"EXISTENCIA", "existencia"},
                                     {"ALTA", "DTOS(alta)+STR(piezas,6)"}})
                  .has_value());

  IndexedCopy arts(folder.path() / "arts.dbf");
  std::mt19937 random(7);
  std::vector<std::uint8_t> blank(arts.table().header().recordLength, ' ');
  for (const auto& field : arts.table().header().fields) {
    arts.table().codec().Blank(field, blank.data(), false);
  }
  int nextNumber = 0;
  const auto fill = [&](std::vector<std::uint8_t>& record) {
    arts.set(record, "DESCRIP", randomText(random, 30));
    arts.set(record, "ALMACEN", randomText(random, 4));
    arts.set(record, "PIEZAS", std::int64_t{static_cast<int>(random() % 2000) - 1000});
    arts.set(record, "EXISTENCIA", (static_cast<double>(random() % 200000) - 100000) / 100);
    arts.set(record, "ALTA", Date{2020 + static_cast<int>(random() % 5), 2, 3});
  };
  // Growth: inserts and key changes.
  for (int step = 0; step < 1500; ++step) {
    const std::string when = "growing, step " + std::to_string(step);
    if (step < 50 || random() % 4 != 0) {
      auto record = blank;
      arts.set(record, "NUMART", "A" + std::to_string(nextNumber++ * 7919 % 100000));
      fill(record);
      auto added = arts.insert(record);
      ASSERT_TRUE(added.has_value()) << when << ": " << added.error().message();
    } else {
      const std::uint32_t recno = 1 + random() % arts.count();
      auto record = arts.record(recno);
      fill(record);
      ASSERT_TRUE(arts.update(recno, record).has_value()) << when;
    }
    if (checkNow(step, 50)) arts.verify(when);
  }
  arts.verify("grown");
  EXPECT_EQ(arts.levels(), 3);

  // Shrinking: deleting drops records from the FOR tag; recalls bring some back.
  std::vector<std::uint32_t> order(arts.count());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i + 1;
  std::shuffle(order.begin(), order.end(), random);
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::string when = "shrinking, step " + std::to_string(i);
    auto record = arts.record(order[i]);
    record[0] = '*';
    ASSERT_TRUE(arts.update(order[i], record).has_value()) << when;
    if (i % 10 == 0 && i > 0) {
      auto recalled = arts.record(order[i - 1]);
      recalled[0] = ' ';
      ASSERT_TRUE(arts.update(order[i - 1], recalled).has_value()) << when;
      recalled[0] = '*';
      ASSERT_TRUE(arts.update(order[i - 1], recalled).has_value()) << when;
    }
    if (checkNow(static_cast<int>(i), 50)) arts.verify(when);
  }
  arts.verify("every record deleted");
  auto cdx = CdxFile::Open(folder.path() / "arts.cdx", {});
  ASSERT_TRUE(cdx.has_value());
  for (const auto& tag : cdx->tags()) {
    EXPECT_EQ(
        cdx->Entries(tag, tag.name == "PIEZAS" || tag.name == "EXISTENCIA" ? '\0' : ' ')->size(),
        tag.name == "DESCRIP" ? 0u : arts.count())
        << tag.name;
  }
}

}  // namespace
}  // namespace qivo::dbf

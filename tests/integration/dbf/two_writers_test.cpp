// Two processes change one table at once, 1,000 changes each: every change is there afterwards,
// and the file is still a valid table; when the table carries a structural index, every tag
// equals a rebuild afterwards and the index's update counter advanced with every change.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "dbf/table/index_build.hpp"
#include "dbf/table/table.hpp"
#include "integration/dbf/process.hpp"
#include "unit/dbf/dbf_testing.hpp"

namespace qivo::dbf {
namespace {

void twoWriters(bool indexed);

TEST(TwoWriters, NoChangeIsLostAndTheFileStaysValid) {
  for (const bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "with an index" : "without an index");
    twoWriters(indexed);
  }
}

void twoWriters(bool indexed) {
  qivo::testing::TempFolder folder;
  TableSpec spec;
  spec.fields = {{"KEY", 'C', 10, 0, 0, 1, 1},
                 {"TOTAL", 'N', 10, 0, 0, 1, 1},
                 {"HITS_A", 'N', 10, 0, 0, 1, 1},
                 {"HITS_B", 'N', 10, 0, 0, 1, 1},
                 {"NOTE", 'M', 4, 0, 0, 1, 1}};
  ASSERT_TRUE(CreateTable(folder.path() / "shared.dbf", spec).has_value());
  sql::Session session;
  session.folder = folder.path();
  testing::Exec(session, "INSERT INTO shared (key, total) VALUES ('SHARED', 0)");
  if (indexed) {
    ASSERT_TRUE(CreateStructuralIndex(folder.path() / "shared.dbf",
                                      {{"KEY", "key", "", kTagCandidate}, {"TOTAL", "total"}})
                    .has_value());
  }

  constexpr int kChanges = 1000;
  testing::ProcessResult results[2];
  std::thread writers[2];
  for (int i = 0; i < 2; ++i) {
    writers[i] = std::thread([&, i] {
      results[i] = testing::RunProcess({QIVO_CHANGE_WRITER, folder.path().string(),
                                        i == 0 ? "A" : "B", std::to_string(kChanges)});
    });
  }
  for (auto& writer : writers) writer.join();
  ASSERT_EQ(results[0].status, 0) << results[0].output;
  ASSERT_EQ(results[1].status, 0) << results[1].output;

  // Every increment of both writers is in the shared record: each re-read it under its lock.
  auto shared = testing::Exec(session,
                              "SELECT total, hits_a, hits_b, note FROM shared WHERE "
                              "key == 'SHARED'")
                    .resultSet->rows;
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0][0], Value(static_cast<double>(kChanges)));
  EXPECT_EQ(shared[0][1], Value(kChanges / 2.0));
  EXPECT_EQ(shared[0][2], Value(kChanges / 2.0));
  const std::string note = std::get<std::string>(shared[0][3]);
  EXPECT_TRUE(note == "A" + std::to_string(kChanges - 2) ||
              note == "B" + std::to_string(kChanges - 2))
      << note;

  // Every appended record once, with its own memo.
  auto all = testing::Exec(session, "SELECT key, total, note FROM shared").resultSet->rows;
  ASSERT_EQ(all.size(), 1u + kChanges);
  std::set<std::string> keys;
  for (std::size_t i = 1; i < all.size(); ++i) {
    std::string key = std::get<std::string>(all[i][0]);
    key.erase(key.find_last_not_of(' ') + 1);
    EXPECT_EQ(std::get<std::string>(all[i][2]), "memo " + key);
    EXPECT_EQ(all[i][1], Value(std::stod(key.substr(1))));
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), static_cast<std::size_t>(kChanges));

  // The header counts exactly the records the file holds, and the end mark follows them.
  const std::string file = qivo::testing::ReadFile(folder.path() / "shared.dbf");
  const auto* p = reinterpret_cast<const std::uint8_t*>(file.data());
  EXPECT_EQ(ReadU32(p + 4), 1u + kChanges);
  EXPECT_EQ(file.size(), ReadU16(p + 8) + (1u + kChanges) * ReadU16(p + 10) + 1u);
  EXPECT_EQ(file.back(), '\x1A');

  if (indexed) {
    testing::ExpectTagsEqualRebuild(folder.path() / "shared.dbf", "after both writers");
    // Each append and each change of the total is one locked change of the index.
    const std::string cdx = qivo::testing::ReadFile(folder.path() / "shared.cdx");
    EXPECT_GE(ReadU32BE(reinterpret_cast<const std::uint8_t*>(cdx.data()) + 8),
              static_cast<std::uint32_t>(2 * kChanges));
  }
}

}  // namespace
}  // namespace qivo::dbf

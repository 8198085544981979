// Two processes of the driver rewrite the memos of one table while a third process allocates
// memo blocks the way Harbour does (under byte 0 of the .fpt only): no record ever holds a memo
// of another record, in the writers' own reads or afterwards.
#include <gtest/gtest.h>

#include <thread>

#include "integration/dbf/process.hpp"
#include "unit/dbf/dbf_testing.hpp"

namespace qivo::dbf {
namespace {

TEST(MemoInterop, TwoDriversAndAHarbourStyleAllocatorNeverShareMemoBlocks) {
  qivo::testing::TempFolder folder;
  const TableSpec spec{.fields = {{"KEY", 'C', 10, 0, 0, 1, 1}, {"NOTE", 'M', 4, 0, 0, 1, 1}}};
  ASSERT_TRUE(CreateTable(folder.path() / "memos.dbf", spec).has_value());
  sql::Session session = testing::SessionOn(folder.path());
  constexpr int kRecords = 20;
  for (int n = 0; n < kRecords; ++n) {
    char key[8];
    std::snprintf(key, sizeof key, "K%02d", n);
    testing::Exec(session, "INSERT INTO memos (key, note) VALUES (?, ?)",
                  {Value(std::string(key)), Value(std::string(key) + ": first")});
  }

  constexpr int kUpdates = 1500;
  testing::ProcessResult results[3];
  std::thread users[3];
  for (int i = 0; i < 2; ++i) {
    users[i] = std::thread([&, i] {
      results[i] =
          testing::RunProcess({QIVO_MEMO_WRITER, folder.path().string(), i == 0 ? "A" : "B",
                               std::to_string(kUpdates), std::to_string(kRecords)});
    });
  }
  users[2] = std::thread([&] {
    results[2] = testing::RunProcess(
        {QIVO_HARBOUR_MEMO_ALLOCATOR, (folder.path() / "memos.fpt").string(), "3000"});
  });
  for (auto& user : users) user.join();
  for (const auto& result : results) ASSERT_EQ(result.status, 0) << result.output;

  auto notes = testing::Exec(session, "SELECT key, note FROM memos");
  ASSERT_EQ(notes.resultSet->rows.size(), static_cast<std::size_t>(kRecords));
  for (const auto& row : notes.resultSet->rows) {
    std::string key = std::get<std::string>(row[0]);
    key.erase(key.find_last_not_of(' ') + 1);
    EXPECT_EQ(std::get<std::string>(row[1]).rfind(key + ":", 0), 0u)
        << key << " holds " << std::get<std::string>(row[1]).substr(0, 40);
  }
}

}  // namespace
}  // namespace qivo::dbf

// Two processes append to one table at once, each taking FoxPro's locks (LockFileEx on Windows,
// open-file-description locks on Linux): afterwards the table holds every record of both, each
// writer's in the order it wrote them, and its header counts exactly the records the file holds.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "dbf/table/index_build.hpp"
#include "platform/process.hpp"
#include "unit/dbf/dbf_testing.hpp"

namespace qivo::dbf {
namespace {

constexpr int kAppendsEach = 500;
constexpr const char* kNames[] = {"A", "B"};

void appendTogether(bool indexed) {
  qivo::testing::TempFolder folder;
  const auto table = folder.path() / "log.dbf";
  TableSpec spec;
  spec.fields = {{"WRITER", 'C', 1, 0, 0, 1, 1}, {"SEQ", 'N', 10, 0, 0, 1, 1}};
  ASSERT_TRUE(CreateTable(table, spec).has_value());
  if (indexed) {
    ASSERT_TRUE(CreateStructuralIndex(table, {{"SEQ", "seq"}}).has_value());
  }

  const auto go = folder.path() / "go";
  std::vector<std::unique_ptr<platform::ChildProcess>> writers;
  for (const char* name : kNames) {
    platform::ProcessSpec process;
    process.program = QIVO_APPEND_WRITER;
    process.arguments = {table.string(), name, std::to_string(kAppendsEach), go.string()};
    auto started = platform::ChildProcess::Start(process);
    ASSERT_TRUE(started.has_value()) << started.error().message();
    writers.push_back(std::move(*started));
  }
  // Both have the table open before either appends.
  for (std::size_t i = 0; i < writers.size(); ++i) {
    while (!std::filesystem::exists(go.string() + "." + kNames[i])) {
      ASSERT_TRUE(writers[i]->Running()) << "writer " << kNames[i] << " ended before appending";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  qivo::testing::WriteFile(go, "");
  for (auto& writer : writers) {
    const auto status = writer->Wait();
    ASSERT_TRUE(status.Success()) << status.Describe();
  }

  sql::Session session;
  session.folder = folder.path();
  const auto rows = testing::Exec(session, "SELECT writer, seq FROM log").resultSet->rows;
  ASSERT_EQ(rows.size(), 2u * kAppendsEach);
  std::map<std::string, double> last;
  int switches = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& writer = std::get<std::string>(rows[i][0]);
    const double seq = std::get<double>(rows[i][1]);
    ASSERT_EQ(seq, last[writer] + 1) << "record " << i + 1 << " of writer " << writer;
    last[writer] = seq;
    if (i > 0 && writer != std::get<std::string>(rows[i - 1][0])) ++switches;
  }
  EXPECT_EQ(last["A"], kAppendsEach);
  EXPECT_EQ(last["B"], kAppendsEach);
  // Records of the two interleave: the writers really appended at the same time and met each
  // other's locks (otherwise nothing above says anything about the locks).
  EXPECT_GT(switches, 1) << "the two writers did not append at the same time";

  // The header counts every record, and the end mark follows the last one.
  const std::string file = qivo::testing::ReadFile(table);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
  EXPECT_EQ(ReadU32(bytes + 4), 2u * kAppendsEach);
  EXPECT_EQ(file.size(), ReadU16(bytes + 8) + 2u * kAppendsEach * ReadU16(bytes + 10) + 1u);
  EXPECT_EQ(file.back(), '\x1A');
  if (indexed) testing::ExpectTagsEqualRebuild(table, "after both writers");
}

TEST(TwoAppenders, EveryRecordOfBothIsThereInItsWritersOrder) {
  for (const bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "with a structural index" : "without an index");
    appendTogether(indexed);
  }
}

}  // namespace
}  // namespace qivo::dbf

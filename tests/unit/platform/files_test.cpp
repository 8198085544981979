#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_folder.hpp"

namespace qivo::platform {
namespace {

TEST(ReplaceFileAtomically, ReplacesWholeWithTheGivenModeAndLeavesNoTemporaryFile) {
  qivo::testing::TempFolder temp;
  const auto file = temp.path() / "config.json";
  qivo::testing::WriteFile(file, "old content that is longer");
  ASSERT_TRUE(ReplaceFileAtomically(file, "new", 0600).has_value());
  EXPECT_EQ(qivo::testing::ReadFile(file), "new");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(temp.path())) ++entries;
  EXPECT_EQ(entries, 1);

  EXPECT_FALSE(ReplaceFileAtomically(temp.path() / "missing" / "x", "y", 0600).has_value());
}

TEST(AppendToFile, AppendsAndReportsAMissingFolder) {
  qivo::testing::TempFolder temp;
  const auto file = temp.path() / "a.log";
  ASSERT_TRUE(AppendToFile(file, "one\n").has_value());
  ASSERT_TRUE(AppendToFile(file, "two\n").has_value());
  EXPECT_EQ(qivo::testing::ReadFile(file), "one\ntwo\n");
  const auto failed = AppendToFile(temp.path() / "nope" / "a.log", "x");
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().message().find("No such file or directory"), std::string::npos);
}

}  // namespace
}  // namespace qivo::platform

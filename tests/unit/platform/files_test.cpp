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

// A packaged agent's config.json is a link from its read-only program folder to its data
// folder: the rewrite must land behind the link, whether the file is there yet (a later
// rewrite) or not (the first run), and leave the link in place.
TEST(ReplaceFileAtomically, ReplacesTheFileBehindALinkAndKeepsTheLink) {
  for (const bool targetExists : {true, false}) {
    SCOPED_TRACE(targetExists ? "target exists" : "target missing");
    qivo::testing::TempFolder temp;
    std::filesystem::create_directory(temp.path() / "program");
    std::filesystem::create_directory(temp.path() / "data");
    const auto target = temp.path() / "data" / "config.json";
    if (targetExists) qivo::testing::WriteFile(target, "old");
    const auto link = temp.path() / "program" / "config.json";
    std::filesystem::create_symlink("../data/config.json", link);

    ASSERT_TRUE(ReplaceFileAtomically(link, "new", 0600).has_value());
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(qivo::testing::ReadFile(target), "new");
    EXPECT_EQ(qivo::testing::ReadFile(link), "new");
    int programEntries = 0;
    for ([[maybe_unused]] const auto& e :
         std::filesystem::directory_iterator(temp.path() / "program")) {
      ++programEntries;
    }
    EXPECT_EQ(programEntries, 1);  // no temporary file left beside the link
  }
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

#include "main/service_verbs.hpp"

#include <gtest/gtest.h>

#include "support/temp_folder.hpp"

namespace qivo::main {
namespace {

using Paths = std::vector<std::filesystem::path>;

// The unit lets the agent write where its files really are: beside the executable, or where
// the links of a packaged program folder lead (absolute or relative, a file's link giving its
// folder), read in a staging copy before the program is where the unit says.
TEST(AgentServiceUnit, OpensTheFoldersItsOwnFilesAreIn) {
  qivo::testing::TempFolder temp;
  const auto staged = temp.path() / "staged";
  std::filesystem::create_directories(staged);
  std::filesystem::create_symlink("/var/lib/qivosync/config.json", staged / "config.json");
  std::filesystem::create_symlink("/var/log/qivosync", staged / "logs");
  std::filesystem::create_symlink("../../../var/lib/qivosync/status", staged / "status");

  const auto packaged = AgentServiceUnit("/usr/lib/qivosync/qivosync", staged);
  EXPECT_EQ(packaged.executable, "/usr/lib/qivosync/qivosync");
  EXPECT_EQ(packaged.writableFolders, (Paths{"/var/lib/qivosync", "/var/log/qivosync"}));

  const auto plain = temp.path() / "plain";
  std::filesystem::create_directories(plain / "logs");
  qivo::testing::WriteFile(plain / "config.json", "{}");
  EXPECT_EQ(AgentServiceUnit(plain / "qivosync").writableFolders, (Paths{plain}));
}

}  // namespace
}  // namespace qivo::main

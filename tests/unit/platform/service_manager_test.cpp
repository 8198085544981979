#include "platform/service_manager.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/process.hpp"
#include "support/temp_folder.hpp"

namespace qivo::platform {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const ServiceIdentity kIdentity{"QIVOSYNC", "Qivo Sync", "Servidor Qivo SYNC"};

TEST(UnitFileText, RunsTheExecutableFromItsFolderAsASandboxedNotifyServiceStartedAtBoot) {
  const auto unit = UnitFileText(
      kIdentity, {"/opt/qivo sync/qivosync", {"/opt/qivo sync", "/var/lib/qivo 100%"}});
  ASSERT_TRUE(unit.has_value()) << unit.error().message();
  const char* lines[] = {
      "# Qivo Sync\n",
      "Description=Servidor Qivo SYNC\n",
      "Type=notify\n",
      "ExecStart=\"/opt/qivo sync/qivosync\"\n",
      "WorkingDirectory=/opt/qivo sync\n",
      "EnvironmentFile=-/etc/qivosync/environment\n",
      "SyslogIdentifier=QIVOSYNC\n",
      "Restart=on-failure\n",
      "LimitNOFILE=65536\n",
      "NoNewPrivileges=yes\n",
      "ProtectSystem=strict\n",
      "PrivateTmp=yes\n",
      // each folder one quoted word; '%' is not read as a specifier
      "ReadWritePaths=\"/opt/qivo sync\" \"/var/lib/qivo 100%%\"\n",
      "ReadWritePaths=-/srv\n",
      "[Install]\nWantedBy=multi-user.target\n",
  };
  for (const char* line : lines) EXPECT_THAT(*unit, HasSubstr(line));
  EXPECT_THAT(*unit, Not(HasSubstr("PSWD")));  // the secret stays out
}

// systemd itself reads the unit: the executable in a folder whose name holds a space and a '%'
// must be found where it is (systemd-analyze refuses a command it cannot execute).
TEST(UnitFileText, SystemdFindsTheExecutableWhateverItsFolderIsCalled) {
  const std::filesystem::path analyze = "/usr/bin/systemd-analyze";
  if (!std::filesystem::exists(analyze)) GTEST_SKIP() << "systemd-analyze is not installed";
  qivo::testing::TempFolder temp;
  const auto folder = temp.path() / "qivo sync 100%s";
  std::filesystem::create_directories(folder / "data");
  const auto executable = folder / "qivosync";
  qivo::testing::WriteFile(executable, "#!/bin/sh\n");
  ASSERT_EQ(::chmod(executable.c_str(), 0755), 0);
  const auto text = UnitFileText(kIdentity, {executable, {folder / "data"}});
  ASSERT_TRUE(text.has_value()) << text.error().message();
  const auto unitFile = temp.path() / "QIVOSYNC.service";
  qivo::testing::WriteFile(unitFile, *text);

  ProcessSpec verify;
  verify.program = analyze;
  verify.arguments = {"verify", unitFile.string()};
  auto child = ChildProcess::Start(verify);
  ASSERT_TRUE(child.has_value()) << child.error().message();
  EXPECT_TRUE((*child)->Wait().Success()) << *text;

  std::filesystem::remove(executable);  // and the check can fail: a missing one is refused
  verify.output = verify.errors = ChildOutput::kDiscard;
  child = ChildProcess::Start(verify);
  ASSERT_TRUE(child.has_value()) << child.error().message();
  EXPECT_FALSE((*child)->Wait().Success());
}

// A path is written into the unit as it is; one that could add a line, mean another place or
// name a program systemd will not run must not make a unit at all.
TEST(UnitFileText, RefusesPathsSystemdCannotTakeAsTheyAre) {
  const ServiceUnit cases[] = {
      {"qivosync", {}},
      {"/opt/q\nExecStartPre=/bin/rm -rf /\n/qivosync", {}},
      {"/opt/qivosync/qivosync", {"/var/lib/q\tx"}},
      {"/opt/qivosync/qivosync", {"data"}},
      {"/opt/qivo\"sync/qivosync", {}},
      {"/opt/qivosync/qivosync", {"/var/lib/q\\x"}},
  };
  for (const auto& unit : cases) {
    const auto text = UnitFileText(kIdentity, unit);
    EXPECT_FALSE(text.has_value()) << unit.executable;
  }
}

TEST(EnvironmentFileText, LeavesThePasswordEmptyOrQuotesItWhole) {
  const struct {
    std::optional<std::string> password;
    const char* line;
  } cases[] = {
      {std::nullopt, "\nQIVOSYNC_MYSQL_PSWD=\n"},
      {"", "\nQIVOSYNC_MYSQL_PSWD=\n"},
      {"s3cret", "\nQIVOSYNC_MYSQL_PSWD=\"s3cret\"\n"},
      {"a b#\"$x`\\", "\nQIVOSYNC_MYSQL_PSWD=\"a b#\\\"\\$x\\`\\\\\"\n"},
  };
  for (const auto& c : cases) {
    const std::string text = EnvironmentFileText(c.password);
    EXPECT_THAT(text, HasSubstr(c.line)) << c.password.value_or("(none)");
    EXPECT_TRUE(text.ends_with(c.line));
  }
}

TEST(OpenServiceManager, EmptyNameIsRefused) {
  auto manager = OpenServiceManager({"", "x", "y"});
  ASSERT_FALSE(manager.has_value());
  EXPECT_EQ(manager.error().message(), "service name is empty");
}

}  // namespace
}  // namespace qivo::platform

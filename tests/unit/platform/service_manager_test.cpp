#include "platform/service_manager.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qivo::platform {
namespace {

TEST(UnitFileText, RunsTheExecutableFromItsFolderAsANotifyServiceStartedAtBoot) {
  const std::string unit =
      UnitFileText({"QIVOSYNC", "Qivo Sync", "Servidor Qivo SYNC"}, "/opt/qivo sync/qivosync");
  const char* lines[] = {
      "# Qivo Sync\n",
      "Description=Servidor Qivo SYNC\n",
      "Type=notify\n",
      "ExecStart=\"/opt/qivo sync/qivosync\"\n",
      "WorkingDirectory=/opt/qivo sync\n",
      "EnvironmentFile=-/etc/qivosync/environment\n",
      "SyslogIdentifier=QIVOSYNC\n",
      "[Install]\nWantedBy=multi-user.target\n",
  };
  for (const char* line : lines) EXPECT_THAT(unit, ::testing::HasSubstr(line));
  EXPECT_THAT(unit, ::testing::Not(::testing::HasSubstr("PSWD")));  // the secret stays out
}

TEST(OpenServiceManager, EmptyNameIsRefused) {
  auto manager = OpenServiceManager({"", "x", "y"});
  ASSERT_FALSE(manager.has_value());
  EXPECT_EQ(manager.error().message(), "service name is empty");
}

}  // namespace
}  // namespace qivo::platform

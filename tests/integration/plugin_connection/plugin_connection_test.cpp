// Connecting a location's plugin: the built-in filter, a missing or unreadable path, a real
// go-plugin executable told its configuration, the plugin's own refusals, a fatal start, and a
// plugin process that died replaced by a fresh one.
#include "app/plugin_connection.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "app/default_filter.hpp"
#include "support/temp_folder.hpp"
#include "utils/time_format.hpp"

namespace qivo::app {
namespace {

using namespace std::chrono_literals;

// Processes (zombies included) whose parent is this test.
std::vector<int> ChildPids() {
  std::vector<int> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string stat = testing::ReadFile(entry.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    int parent = 0;
    fields >> state >> parent;
    if (parent == ::getpid()) pids.push_back(std::stoi(entry.path().filename().string()));
  }
  return pids;
}

int ChildCount() { return static_cast<int>(ChildPids().size()); }

const plugin::ConfigMYSQL kMySql{"sync", "clave", "127.0.0.1", "3306", "Sucursal"};

class PluginConnectionTest : public ::testing::Test {
 protected:
  PluginConnectionTest() : working_(folder_.path()) {
    std::filesystem::create_directory(folder_.path() / "logs");
    settings_.StartTimeout = 20s;
    settings_.Log = plugin::DiagnosticLog("plugin", [](std::string_view) {});
  }

  std::string ErrorLog() const {
    return testing::ReadFile(folder_.path() / "logs" /
                             (utils::LocalDate(std::chrono::system_clock::now()) + ".error.log"));
  }

  testing::TempFolder folder_;
  testing::WorkingFolder working_;
  PluginHostSettings settings_;
};

TEST_F(PluginConnectionTest, WithoutAPluginEventsPassUnchanged) {
  auto connection = ConnectPlugin("Sucursal", "", "/datos", kMySql, settings_);
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->Plugin, "");
  EXPECT_EQ(connection->EventPlugin, defaultFilterEvent());
  plugin::EventPluginArgs args{"remoto", "ALTA", "<event type=\"ALTA\"/>"};
  EXPECT_EQ(*connection->EventPlugin->FilterEvent(args), "<event type=\"ALTA\"/>");
  EXPECT_EQ(*connection->EventPlugin->PostEventoMySql(args), "");
  EXPECT_EQ(*connection->EventPlugin->PostEventoODBC(args), "");
  EXPECT_EQ(*connection->EventPlugin->SetConfigMySQL(kMySql), "");
  EXPECT_EQ(*connection->EventPlugin->SetConfigODBC("/datos"), "");
}

TEST_F(PluginConnectionTest, APathThatCannotBeFoundOrExaminedIsLoggedAndReturned) {
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"/no/existe/filtro",
       "[Sucursal] No se encontro el plugin configurado: stat /no/existe/filtro: no such file or "
       "directory"},
      {"/etc/passwd/filtro",
       "[Sucursal] Error al buscar el plugin: stat /etc/passwd/filtro: not a directory"},
  };
  for (const auto& c : cases) {
    auto connection = ConnectPlugin("Sucursal", c.path, "/datos", kMySql, settings_);
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error().message(), c.error);
    EXPECT_NE(ErrorLog().find(c.error), std::string::npos);
  }
}

TEST_F(PluginConnectionTest, APluginIsToldTheDbfFolderAndTheMySqlAccount) {
  auto connection = ConnectPlugin("Sucursal", QIVO_GO_PLUGIN, "/datos/sucursal", kMySql, settings_);
  ASSERT_TRUE(connection) << connection.error().message();
  EXPECT_EQ(connection->Plugin, QIVO_GO_PLUGIN);
  auto state = connection->EventPlugin->FilterEvent({"local", "estado", ""});
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, "odbc=/datos/sucursal;mysql=sync,clave,127.0.0.1,3306,Sucursal;post=0,0");
  EXPECT_EQ(ChildCount(), 1);
  connection->EventPlugin.reset();  // the last user lets go: the plugin is stopped
  EXPECT_EQ(ChildCount(), 0);
}

TEST_F(PluginConnectionTest, APluginRefusingItsConfigurationFailsWithItsOwnError) {
  auto odbc = ConnectPlugin("Sucursal", QIVO_GO_PLUGIN, "error", kMySql, settings_);
  ASSERT_FALSE(odbc);
  EXPECT_EQ(odbc.error().message(), "configuracion odbc rechazada");

  plugin::ConfigMYSQL refused = kMySql;
  refused.Name = "error";
  auto mysql = ConnectPlugin("Sucursal", QIVO_GO_PLUGIN, "/datos", refused, settings_);
  ASSERT_FALSE(mysql);
  EXPECT_EQ(mysql.error().message(), "configuracion mysql rechazada");
  EXPECT_NE(ErrorLog().find("configuracion mysql rechazada"), std::string::npos);
  // The location will not start with these plugins: they were stopped, not left behind.
  EXPECT_EQ(ChildCount(), 0);
}

// A plugin process that died is replaced at the next call after the one it failed, and told its
// configuration again; while restarts fail, calls fail at once until the back-off has passed.
TEST_F(PluginConnectionTest, APluginThatDiedIsRestartedWithABackOff) {
  const std::filesystem::path filtro = folder_.path() / "filtro";
  std::filesystem::copy_file(QIVO_GO_PLUGIN, filtro);
  settings_.Supervision.FirstRestartDelay = 300ms;
  auto connection = ConnectPlugin("Sucursal", filtro.string(), "/datos", kMySql, settings_);
  ASSERT_TRUE(connection) << connection.error().message();
  plugin::EventPlugin& remote = *connection->EventPlugin;
  const plugin::EventPluginArgs estado{"local", "estado", ""};
  ASSERT_TRUE(remote.FilterEvent(estado));
  ASSERT_EQ(ChildPids().size(), 1u);
  ASSERT_EQ(::kill(ChildPids()[0], SIGKILL), 0);
  // The executable cannot start any more, until it is put back.
  std::filesystem::remove(filtro);
  testing::WriteFile(filtro, "#!/bin/sh\nexit 1\n");
  std::filesystem::permissions(filtro, std::filesystem::perms::owner_all);

  const std::string plugin = "El plugin " + filtro.string();
  struct Step {
    std::string startsWith;
  };
  const Step steps[] = {
      {plugin + " no respondio a Plugin.FilterEvent: "},
      {plugin + " no se pudo reiniciar: plugin exited before we could connect"},
      {plugin + " no esta disponible (no se pudo reiniciar: plugin exited before we could "
                "connect); se reinicia en 0."},
  };
  for (const Step& step : steps) {
    auto failed = remote.FilterEvent(estado);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), utils::ErrorKind::kPluginDown);
    EXPECT_TRUE(failed.error().message().starts_with(step.startsWith)) << failed.error().message();
  }
  EXPECT_EQ(ChildCount(), 0);

  std::filesystem::remove(filtro);
  std::filesystem::copy_file(QIVO_GO_PLUGIN, filtro);
  std::this_thread::sleep_for(400ms);
  auto state = remote.FilterEvent(estado);
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ(*state, "odbc=/datos;mysql=sync,clave,127.0.0.1,3306,Sucursal;post=0,0");
  // The plugin's own refusal is returned as it is, and the process stays.
  auto refused = remote.FilterEvent({"local", "error", "x"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "rechazado: x");
  EXPECT_EQ(ChildCount(), 1);
  connection->EventPlugin.reset();
  EXPECT_EQ(ChildCount(), 0);
}

TEST_F(PluginConnectionTest, APluginThatCannotConnectUnwindsAsAFault) {
  // The rogue plugin takes its behaviour from its one argument, here the DBF folder.
  try {
    (void)ConnectPlugin("Sucursal", QIVO_ROGUE_PLUGIN, "linea:2|1|unix|/tmp/x|netrpc", kMySql,
                        settings_);
    FAIL() << "no fault";
  } catch (const utils::Fault& fault) {
    EXPECT_TRUE(fault.error().message().starts_with(
        "Incompatible core API version with plugin. Plugin version: 2, Core version: 1"))
        << fault.error().message();
  }
}

}  // namespace
}  // namespace qivo::app

// Connecting a location's plugin: the built-in filter, a missing or unreadable path, a real
// go-plugin executable told its configuration, the plugin's own refusals, and a fatal start.
#include "app/plugin_connection.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "app/default_filter.hpp"
#include "support/temp_folder.hpp"
#include "utils/time_format.hpp"

namespace qivo::app {
namespace {

using namespace std::chrono_literals;

// Processes (zombies included) whose parent is this test.
int ChildCount() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string stat = testing::ReadFile(entry.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    int parent = 0;
    fields >> state >> parent;
    if (parent == ::getpid()) ++count;
  }
  return count;
}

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

// The Windows agent as an administrator runs it, under Wine: installed with its own verb, started
// and stopped by the Service Control Manager, taking a posted event into MariaDB through a Go
// plugin built for Windows and sending it to the central service, and writing another site's
// event to the FoxPro tables through the Windows ODBC interface.
#include <gtest/gtest.h>

#include <algorithm>

#include "integration/remote_road/remote_road.hpp"
#include "integration/windows/wine.hpp"

namespace qivo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The command lines of the processes started from the agent's folder: Wine shows a Windows
// program by its Windows path, so the folder is looked for in both forms.
std::string ProcessesUnder(const fs::path& folder) {
  std::string windowsForm = "Z:" + folder.string();
  std::replace(windowsForm.begin(), windowsForm.end(), '/', '\\');
  std::string found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string line = ReadFile(entry.path() / "cmdline");
    if (line.find(folder.string()) != std::string::npos ||
        line.find(windowsForm) != std::string::npos) {
      std::replace(line.begin(), line.end(), '\0', ' ');
      found += line + "\n";
    }
  }
  return found;
}

std::string ServiceState(Wine& wine) { return wine.Run({"sc", "query", "QIVOSYNC"}).output; }

TEST(WindowsService, InstallsRunsTheRoadsAndStopsLeavingNothingRunning) {
  RemoteRoad road(TestMariaDb(), {kNorte}, {QIVO_WINDOWS_AGENT, QIVO_WINDOWS_ZULTARIN});
  // The Windows plugin beside the agent, as a site installs it.
  fs::copy_file(QIVO_WINDOWS_PLUGIN, road.bin() / "goplugin.exe");
  road.Configure(
      nlohmann::json::array({CiaEntry(road.name(kNorte), road.dbf(kNorte), road.sim().Url(), kNorte,
                                      (road.bin() / "goplugin.exe").string())}));
  // Another site's event; the plugin's "reescribe" passes it through as it is.
  road.sim().SetNextId(40);
  ASSERT_EQ(
      road.sim().AddEvent(
          kCentro,
          R"(<event dev="CAJA1" usr="7" time="20240301101500" loc="1" ref="A40" type="reescribe")"
          R"( src="A40" version="1"><action cmd="write" tbl="arts"><dbf fld="NUMART")"
          R"( val="A40"></dbf><keys numart="A40"></keys><flds desart="Martillo")"
          R"( precio1="99.5" activo="1" fecalta="20240301"></flds></action></event>)"),
      40);

  const auto environment = road.AgentEnvironment();
  Wine wine(road.folder(), environment,
            {{"QIVOSYNC_SCHEMA_HOST", environment.at("QIVOSYNC_SCHEMA_HOST")}});
  // Wine maps the Unix root to drive Z:, so the agent's folder keeps its Unix path there.
  const std::string agent = "Z:" + road.agent().string();
  const auto installed = wine.Run({agent, "install"});
  ASSERT_EQ(installed.status, 0) << installed.output;
  const std::string registration =
      wine.Run({"reg", "query", R"(HKLM\System\CurrentControlSet\Services\QIVOSYNC)"}).output;
  EXPECT_NE(registration.find("Qivo Sync"), std::string::npos) << registration;
  EXPECT_NE(registration.find("Servidor Qivo SYNC"), std::string::npos) << registration;
  EXPECT_NE(registration.find("Start    REG_DWORD    0x2"), std::string::npos) << registration;
  EXPECT_EQ(wine.Run({"reg", "query",
                      R"(HKLM\System\CurrentControlSet\Services\EventLog\Application\QIVOSYNC)"})
                .status,
            0);
  const auto again = wine.Run({agent, "install"});
  EXPECT_NE(again.output.find("Failed to install Qivo Sync: service QIVOSYNC already exists"),
            std::string::npos)
      << again.output;

  const auto started = wine.Run({"net", "start", "QIVOSYNC"});
  ASSERT_EQ(started.status, 0) << started.output;
  ASSERT_TRUE(road.WaitForApi()) << wine.AllOutput() << road.Logs();
  EXPECT_NE(ServiceState(wine).find("RUNNING"), std::string::npos);

  // A local event, rewritten by the plugin, into MariaDB and on to the central service.
  std::string event = ArticleEvent("W1", "martillo viejo");
  event.replace(event.find("type=\"ALTART\""), 13, "type=\"reescribe\"");
  const auto posted = road.Post(kNorte, event);
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 201) << posted->body;
  ASSERT_TRUE(road.WaitForLocalEventsSent(kNorte, 1, 60s)) << road.Logs() << wine.AllOutput();
  EXPECT_EQ(road.Scalar(kNorte, "SELECT desart FROM arts WHERE numart = 'W1'"), "martillo nuevo");
  bool sent = false;
  for (const auto& stored : road.sim().Events()) sent = sent || stored.origin == kNorte;
  EXPECT_TRUE(sent);

  // The other site's event, in MariaDB and in the FoxPro table.
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto status = road.StatusFile(kNorte);
        return status.is_object() && status["received"]["success"]["id"] == 40;
      },
      60s))
      << road.Logs() << wine.AllOutput();
  EXPECT_EQ(road.Scalar(kNorte, "SELECT desart FROM arts WHERE numart = 'A40'"), "Martillo");
  const auto arts = road.DbfRecords(kNorte, "arts");
  ASSERT_TRUE(arts.is_array()) << arts.dump();
  ASSERT_EQ(arts.size(), 1u) << arts.dump();
  EXPECT_EQ(arts[0]["DESART"], "Martillo");
  EXPECT_EQ(arts[0]["PRECIO1"], 99.5);

  // The stop: the service manager hears "stopped" once the agent's pause is over, and nothing
  // of the agent's is left running, its plugin included.
  const std::string running = ProcessesUnder(road.bin());
  EXPECT_NE(running.find("qivosync.exe"), std::string::npos) << running;
  EXPECT_NE(running.find("goplugin.exe"), std::string::npos) << running;
  const auto stopRequested = std::chrono::steady_clock::now();
  const auto stopped = wine.Run({"net", "stop", "QIVOSYNC"});
  EXPECT_EQ(stopped.status, 0) << stopped.output;
  ASSERT_TRUE(
      WaitUntil([&] { return ServiceState(wine).find("STOPPED") != std::string::npos; }, 30s));
  const auto stopTook = std::chrono::steady_clock::now() - stopRequested;
  std::printf("stop took %.1f s\n", std::chrono::duration<double>(stopTook).count());
  EXPECT_TRUE(WaitUntil([&] { return ProcessesUnder(road.bin()).empty(); }, 10s))
      << ProcessesUnder(road.bin());

  const auto removed = wine.Run({agent, "uninstall"});
  EXPECT_EQ(removed.status, 0) << removed.output;
  EXPECT_NE(wine.Run({"sc", "query", "QIVOSYNC"}).status, 0);
  EXPECT_NE(wine.Run({"reg", "query",
                      R"(HKLM\System\CurrentControlSet\Services\EventLog\Application\QIVOSYNC)"})
                .status,
            0);
  // The entries of the event log, as Wine shows them.
  const std::string output = wine.AllOutput();
  EXPECT_NE(output.find("Servicio Qivo Sync iniciado"), std::string::npos) << output;
  EXPECT_NE(output.find("Servicio Qivo Sync detenido"), std::string::npos) << output;
}

}  // namespace
}  // namespace qivo::testing

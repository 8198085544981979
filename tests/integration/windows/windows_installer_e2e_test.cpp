// The Windows installer as a branch office's administrator deploys it, under Wine: the MSI of the
// previous version installed silently with its settings on the command line, the service taking
// a posted event into MariaDB, the upgrade to this version keeping the agent's files, and the
// removal, first keeping the data and then, asked to, deleting it. The tables of the packages
// are read with msiinfo, the 32-bit one included (it cannot run here).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <set>
#include <sstream>

#include "integration/remote_road/remote_road.hpp"
#include "integration/windows/wine.hpp"

namespace qivo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kUpgradeCode = "{6E2F3B0C-5A41-4C8E-9D27-31A9C4E0B7D1}";
constexpr const char* kPassword = "clave-secreta-77";
constexpr const char* kServiceKey = R"(HKLM\SYSTEM\CurrentControlSet\Services\QIVOSYNC)";
constexpr const char* kDriverKey =
    R"(HKLM\Software\ODBC\ODBCINST.INI\Microsoft Visual FoxPro Driver)";
constexpr const char* kUninstallKey = R"(HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall)";

// The one MSI of `arch` in `folder` (scripts/test-windows.sh build makes them) and its version.
struct Package {
  fs::path path;
  std::string version;
};
Package PackageIn(const fs::path& folder, const std::string& arch) {
  const std::regex name("qivosync-([0-9]+\\.[0-9]+\\.[0-9]+)-" + arch + "\\.msi");
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::smatch match;
    const std::string file = entry.path().filename().string();
    if (std::regex_match(file, match, name)) return {entry.path(), match[1]};
  }
  ADD_FAILURE() << "no " << arch << " package in " << folder;
  return {};
}

// A table of the package as msiinfo exports it: a row per line, columns split at tabs, the three
// header lines left out.
std::vector<std::vector<std::string>> Table(const fs::path& msi, const std::string& table) {
  TempFolder scratch;
  ChildProcess child(QIVO_MSIINFO, {"export", msi.string(), table}, scratch.path(),
                     scratch.path() / "table.txt");
  EXPECT_EQ(child.WaitFor(30s), 0) << table << ": " << ReadFile(scratch.path() / "table.txt");
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(ReadFile(scratch.path() / "table.txt"));
  std::string line;
  for (int number = 0; std::getline(lines, line); ++number) {
    if (number < 3) continue;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> columns;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      columns.push_back(line.substr(start, tab - start));
    }
    columns.push_back(line.substr(start));
    rows.push_back(columns);
  }
  return rows;
}

std::string PropertyOf(const fs::path& msi, const std::string& name) {
  for (const auto& row : Table(msi, "Property")) {
    if (row.size() >= 2 && row[0] == name) return row[1];
  }
  return "<none>";
}

// What every package must say, whatever it installs: one fixed UpgradeCode (every version
// replaces every other), the password hidden from the installer's log, a key path for every
// component (a file or registry value, or for a component that only makes a folder the folder,
// through its CreateFolder row), and the settings a deployment tool hands on (secure).
void ExpectSoundTables(const fs::path& msi) {
  SCOPED_TRACE(msi.filename().string());
  EXPECT_EQ(PropertyOf(msi, "UpgradeCode"), kUpgradeCode);
  EXPECT_NE(PropertyOf(msi, "MsiHiddenProperties").find("MYSQLPSWD"), std::string::npos);
  const std::string secure = PropertyOf(msi, "SecureCustomProperties");
  for (const char* setting : {"MYSQLPSWD", "SCHEMAHOST", "ADMINFROM", "REMOVEDATA"}) {
    EXPECT_NE(secure.find(setting), std::string::npos) << setting;
  }
  std::set<std::string> folderComponents;
  for (const auto& row : Table(msi, "CreateFolder")) folderComponents.insert(row.at(1));
  const auto components = Table(msi, "Component");
  EXPECT_FALSE(components.empty());
  for (const auto& row : components) {
    ASSERT_EQ(row.size(), 6u);
    EXPECT_TRUE(!row[5].empty() || folderComponents.count(row[0]) == 1) << row[0];
  }
  // Only the system and the administrators reach the data folder and the settings' key (the
  // password is in both), by SID, nothing inherited. Wine applies no such rights: checked here.
  std::set<std::string> locked;
  for (const auto& row : Table(msi, "MsiLockPermissionsEx")) {
    EXPECT_EQ(row.at(3), "D:P(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)") << row[0];
    locked.insert(row.at(2) + ":" + row.at(1));
  }
  EXPECT_EQ(locked.count("CreateFolder:DATAFOLDER"), 1u);
  for (const auto& row : Table(msi, "Registry")) {
    if (row.at(3) == "QIVOSYNC_DATA_DIR") {
      EXPECT_EQ(locked.count("Registry:" + row[0]), 1u);
    }
  }
  // The major upgrade: a row that finds every older version of the same UpgradeCode.
  bool upgrades = false;
  for (const auto& row : Table(msi, "Upgrade")) {
    upgrades = upgrades || (row.at(0) == kUpgradeCode && row.at(1).empty() && !row.at(2).empty());
  }
  EXPECT_TRUE(upgrades);
}

std::set<std::string> FileNames(const fs::path& msi) {
  std::set<std::string> names;
  for (const auto& row : Table(msi, "File")) names.insert(row.at(2));
  return names;
}

TEST(WindowsInstaller, PackagesDeclareTheirUpgradeHiddenPasswordAndKeyPaths) {
  const Package current = PackageIn(QIVO_WINDOWS_PACKAGES, "x64");
  const Package previous = PackageIn(fs::path(QIVO_WINDOWS_PACKAGES) / "previous", "x64");
  const Package win32 = PackageIn(QIVO_WINDOWS_PACKAGES, "x86");
  for (const auto& package : {current, previous, win32}) ExpectSoundTables(package.path);
  EXPECT_EQ(PropertyOf(current.path, "ProductVersion"), current.version);
  EXPECT_NE(PropertyOf(current.path, "ProductCode"), PropertyOf(previous.path, "ProductCode"));

  const std::set<std::string> full = {"qivosync.exe", "zultarin.exe", "dbf-reindex.exe",
                                      "qivodbf.dll", "qivodbf-setup.exe"};
  EXPECT_EQ(FileNames(current.path), full);
  // The 32-bit package: the agent alone, for sites that keep Microsoft's 32-bit driver, in the
  // 32-bit Program Files and registry (no component flagged 64-bit).
  EXPECT_EQ(FileNames(win32.path), (std::set<std::string>{"qivosync.exe", "zultarin.exe"}));
  for (const auto& row : Table(win32.path, "Component")) {
    EXPECT_EQ(std::stoi(row.at(3)) & 256, 0) << row[0];
  }
  for (const auto& row : Table(win32.path, "Directory")) {
    EXPECT_NE(row.at(0), "ProgramFiles64Folder");
  }
}

class Installed {
 public:
  Installed(Wine& wine, fs::path logFolder) : wine_(wine), logFolder_(std::move(logFolder)) {}
  // msiexec /qn with a verbose log of its own; the log's text is kept for the checks.
  Wine::Outcome Msiexec(const std::string& action, const fs::path& msi,
                        const std::vector<std::string>& properties = {}) {
    const fs::path log = logFolder_ / ("msiexec-" + std::to_string(++runs_) + ".log");
    std::vector<std::string> arguments = {"msiexec", action, "Z:" + msi.string(),
                                          "/qn",     "/l*v", "Z:" + log.string()};
    arguments.insert(arguments.end(), properties.begin(), properties.end());
    const auto began = std::chrono::steady_clock::now();
    auto outcome = wine_.Run(arguments);
    // The installer's share of the Windows leg's time.
    std::printf("msiexec %s %s: %.1f s\n", action.c_str(), msi.filename().c_str(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    logs_ += ReadFile(log);
    return outcome;
  }
  [[nodiscard]] const std::string& Logs() const { return logs_; }

 private:
  Wine& wine_;
  fs::path logFolder_;
  std::string logs_;
  int runs_ = 0;
};

// The error logs an agent writes before it reaches its data folder (in the service manager's
// working folder): what a start that ends at once left behind.
std::string EarlyErrors(const Wine& wine) {
  std::string all;
  const fs::path logs = wine.DriveC() / "windows" / "system32" / "logs";
  if (!fs::exists(logs)) return all;
  for (const auto& entry : fs::directory_iterator(logs)) all += ReadFile(entry.path());
  return all;
}

std::set<std::string> FilesIn(const fs::path& folder) {
  std::set<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST(WindowsInstaller, InstallsUpgradesAndRemovesTheServiceAndTheDriverKeepingTheData) {
  const Package current = PackageIn(QIVO_WINDOWS_PACKAGES, "x64");
  const Package previous = PackageIn(fs::path(QIVO_WINDOWS_PACKAGES) / "previous", "x64");
  ASSERT_FALSE(current.path.empty() || previous.path.empty());

  RemoteRoad road(TestMariaDb(), {kNorte}, {QIVO_WINDOWS_AGENT, QIVO_WINDOWS_ZULTARIN});
  road.Configure(nlohmann::json::array(
      {CiaEntry(road.name(kNorte), road.dbf(kNorte), road.sim().Url(), kNorte)}));
  // The installed programs are the ones that run: none beside the agent's files.
  fs::remove(road.agent());
  fs::remove(road.bin() / "zultarin.exe");

  // The schema host reaches the service only through the installer's property.
  auto environment = road.AgentEnvironment();
  const std::string schemaHost = environment.at("QIVOSYNC_SCHEMA_HOST");
  environment.erase("QIVOSYNC_SCHEMA_HOST");
  Wine wine(road.folder(), environment);
  // The data folder the package names, C:\ProgramData\Qivo Sync, is the harness's folder (Wine
  // follows the link), so that the harness's port, status and logs are the installed agent's.
  const fs::path programs = wine.DriveC() / "Program Files" / "Qivo Sync";
  const fs::path data = wine.DriveC() / "ProgramData" / "Qivo Sync";
  fs::create_symlink(road.bin(), data);
  Installed installer(wine, road.folder());

  const auto installed = installer.Msiexec(
      "/i", previous.path,
      {std::string("MYSQLPSWD=") + kPassword, "SCHEMAHOST=" + schemaHost, "ADMINFROM=10.1.2.0/24"});
  ASSERT_EQ(installed.status, 0) << installed.output << installer.Logs();
  EXPECT_EQ(FilesIn(programs),
            (std::set<std::string>{"qivosync.exe", "zultarin.exe", "dbf-reindex.exe", "qivodbf.dll",
                                   "qivodbf-setup.exe"}));
  EXPECT_NE(wine.Run({"sc", "query", "QIVOSYNC"}).output.find("RUNNING"), std::string::npos);
  const std::string service = wine.Run({"reg", "query", kServiceKey, "/s"}).output;
  for (const std::string& part :
       {std::string(R"(ImagePath    REG_SZ    C:\Program Files\Qivo Sync\qivosync.exe)"),
        std::string("Start    REG_DWORD    0x2"), std::string("DisplayName    REG_SZ    Qivo Sync"),
        std::string(R"(QIVOSYNC_DATA_DIR    REG_SZ    C:\ProgramData\Qivo Sync\)"),
        "QIVOSYNC_SCHEMA_HOST    REG_SZ    " + schemaHost,
        std::string("QIVOSYNC_ADMIN_FROM    REG_SZ    10.1.2.0/24"),
        std::string("QIVOSYNC_MYSQL_PSWD    REG_SZ    ") + kPassword}) {
    EXPECT_NE(service.find(part), std::string::npos) << part << "\n" << service;
  }
  EXPECT_EQ(wine.Run({"reg", "query",
                      R"(HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\QIVOSYNC)"})
                .status,
            0);
  const std::string driver = wine.Run({"reg", "query", kDriverKey}).output;
  EXPECT_NE(driver.find(R"(Driver    REG_SZ    C:\Program Files\Qivo Sync\qivodbf.dll)"),
            std::string::npos)
      << driver;
  EXPECT_NE(wine.Run({"reg", "query", R"(HKLM\Software\ODBC\ODBCINST.INI\ODBC Drivers)"})
                .output.find("Microsoft Visual FoxPro Driver    REG_SZ    Installed"),
            std::string::npos);

  // The installed service at work: the API on the configured port, a local event into MariaDB
  // and on to the central service (its location started with the schema host of the property).
  ASSERT_TRUE(road.WaitForApi()) << road.Logs() << EarlyErrors(wine) << wine.AllOutput();
  const auto hello = road.Call("GET", "/dovrel/v1/hello");
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->status, 200);
  const auto posted = road.Post(kNorte, ArticleEvent("M1", "martillo"));
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 201) << posted->body;
  ASSERT_TRUE(road.WaitForLocalEventsSent(kNorte, 1, 60s)) << road.Logs() << wine.AllOutput();
  ASSERT_TRUE(WaitUntil([&] { return road.StatusFile(kNorte).is_object(); }, 30s));

  // The upgrade, with no property given: the settings, config.json, status and logs stay, the
  // service runs again, and the older version is no longer registered.
  const std::string config = ReadFile(road.bin() / "config.json");
  const auto logsBefore = FilesIn(road.bin() / "logs");
  const auto upgraded = installer.Msiexec("/i", current.path);
  ASSERT_EQ(upgraded.status, 0) << upgraded.output << installer.Logs();
  EXPECT_NE(wine.Run({"sc", "query", "QIVOSYNC"}).output.find("RUNNING"), std::string::npos);
  EXPECT_EQ(ReadFile(road.bin() / "config.json"), config);
  EXPECT_TRUE(road.StatusFile(kNorte).is_object());
  for (const auto& log : logsBefore) EXPECT_TRUE(fs::exists(road.bin() / "logs" / log)) << log;
  const std::string settings =
      wine.Run({"reg", "query", kServiceKey + std::string(R"(\Parameters)")}).output;
  EXPECT_NE(settings.find("QIVOSYNC_SCHEMA_HOST    REG_SZ    " + schemaHost), std::string::npos)
      << settings;
  EXPECT_NE(settings.find(std::string("QIVOSYNC_MYSQL_PSWD    REG_SZ    ") + kPassword),
            std::string::npos);
  const std::string products = wine.Run({"reg", "query", kUninstallKey, "/s"}).output;
  EXPECT_EQ(Occurrences(products, "DisplayName    REG_SZ    Qivo Sync"), 1u) << products;
  EXPECT_NE(products.find("DisplayVersion    REG_SZ    " + current.version), std::string::npos);
  ASSERT_TRUE(road.WaitForApi()) << road.Logs() << EarlyErrors(wine) << wine.AllOutput();
  const auto greeting = road.Call("GET", "/");
  ASSERT_TRUE(greeting);
  EXPECT_NE(greeting->body.find("Version: " + current.version), std::string::npos);
  // The agent works in the data folder, not in Program Files.
  EXPECT_NE(greeting->body.find(R"(C:\ProgramData\Qivo Sync\logs)"), std::string::npos)
      << greeting->body;

  // Removal: no service, no driver, nothing in Program Files; the data stays.
  const auto removed = installer.Msiexec("/x", current.path);
  ASSERT_EQ(removed.status, 0) << removed.output << installer.Logs();
  EXPECT_NE(wine.Run({"sc", "query", "QIVOSYNC"}).status, 0);
  EXPECT_NE(wine.Run({"reg", "query", kServiceKey}).status, 0);
  EXPECT_NE(wine.Run({"reg", "query", kDriverKey}).status, 0);
  EXPECT_EQ(wine.Run({"reg", "query", R"(HKLM\Software\ODBC\ODBCINST.INI\ODBC Drivers)"})
                .output.find("Microsoft Visual FoxPro Driver"),
            std::string::npos);
  EXPECT_EQ(FilesIn(programs), std::set<std::string>{});
  EXPECT_EQ(ReadFile(road.bin() / "config.json"), config);
  EXPECT_EQ(wine.Run({"reg", "query", kUninstallKey, "/s"}).output.find("Qivo Sync"),
            std::string::npos);

  // Installed again over the kept data (the settings went with the removal, config.json and its
  // password stayed), then removed with REMOVEDATA=1: the data goes too.
  ASSERT_EQ(installer.Msiexec("/i", current.path, {"SCHEMAHOST=" + schemaHost}).status, 0)
      << installer.Logs();
  EXPECT_TRUE(road.WaitForApi()) << road.Logs();
  const auto purged = installer.Msiexec("/x", current.path, {"REMOVEDATA=1"});
  ASSERT_EQ(purged.status, 0) << purged.output << installer.Logs();
  EXPECT_FALSE(fs::exists(road.bin() / "config.json"));
  EXPECT_FALSE(fs::exists(road.bin() / "status"));
  EXPECT_NE(wine.Run({"sc", "query", "QIVOSYNC"}).status, 0);

  // Not one of the installer's logs holds the password.
  EXPECT_FALSE(installer.Logs().empty());
  EXPECT_EQ(installer.Logs().find(kPassword), std::string::npos);
}

}  // namespace
}  // namespace qivo::testing

#include "remote_road.hpp"

#include <gtest/gtest.h>

#include "sql/mysql/db_mysql.hpp"
#include "support/temp_folder.hpp"

namespace qivo::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

fs::path demoData() { return fs::path(QIVO_SOURCE_DIR) / "tools/trelvos-sim/data"; }

// Runs a program to its end (bounded) with its output in `output`; its exit status.
int runProgram(const fs::path& program, const std::vector<std::string>& arguments,
               const fs::path& folder, const fs::path& output) {
  ChildProcess child(program, arguments, folder, output);
  return child.WaitFor(60s).value_or(-1);
}

}  // namespace

RemoteRoad::RemoteRoad(MariaDbServer server, std::vector<std::string> apiKeys)
    : server_(std::move(server)), port_(FreePort()) {
  fs::create_directories(bin());
  fs::copy_file(QIVO_AGENT_EXECUTABLE, bin() / "qivosync");
  fs::copy_file(QIVO_ZULTARIN, bin() / "zultarin.exe");
  fs::create_directories(folder_.path() / "odbc");
  WriteFile(folder_.path() / "odbc" / "odbcinst.ini",
            std::string("[Microsoft Visual FoxPro Driver]\nDriver=") + QIVO_DBF_DRIVER + "\n");
  WriteFile(folder_.path() / "odbc" / "odbc.ini", "");
  if (auto loaded = sim_.LoadData(demoData()); !loaded) {
    throw std::runtime_error(loaded.error().message());
  }
  if (auto started = sim_.Start(); !started) throw std::runtime_error(started.error().message());
  nlohmann::json cias = nlohmann::json::array();
  for (const std::string& apiKey : apiKeys) {
    sites_[apiKey].name = UniqueDatabaseName("remote");
    fs::create_directories(dbf(apiKey));
    MakeTables(apiKey);
    cias.push_back({{"name", sites_[apiKey].name},
                    {"dirdbf", dbf(apiKey).string()},
                    {"apihost", sim_.Url()},
                    {"apikey", apiKey},
                    {"plugin", ""}});
  }
  const nlohmann::json config = {{"portsrv", std::to_string(port_)},
                                 {"mysql",
                                  {{"host", server_.host},
                                   {"port", server_.port},
                                   {"user", server_.user},
                                   {"pswd", server_.password}}},
                                 {"cias", cias}};
  WriteFile(bin() / "config.json", config.dump(2));
}

RemoteRoad::~RemoteRoad() {
  agent_.reset();
  for (auto& [key, site] : sites_) {
    if (site.db == nullptr) continue;
    (void)site.db->Exec("DROP DATABASE IF EXISTS `" + site.name + "`");
    (void)site.db->Close();
  }
  sim_.Stop();
}

void RemoteRoad::MakeTables(const std::string& apiKey) const {
  const int status = runProgram(QIVO_DBF_TABLES,
                                {dbf(apiKey).string(), (demoData() / "esquemaqivo.json").string(),
                                 (demoData() / "custom.json").string()},
                                folder_.path(), folder_.path() / "dbf-tables.txt");
  if (status != 0)
    throw std::runtime_error("dbf-tables failed: " + ReadFile(folder_.path() / "dbf-tables.txt"));
}

void RemoteRoad::Start() {
  const fs::path odbc = folder_.path() / "odbc";
  agent_ = StartAgent(folder_.path(), port_, ++runs_,
                      {{"QIVOSYNC_SCHEMA_HOST", sim_.Url()},
                       {"ODBCSYSINI", odbc.string()},
                       {"ODBCINI", (odbc / "odbc.ini").string()}});
}

void RemoteRoad::Kill() { KillAgent(agent_); }

httplib::Result RemoteRoad::Post(const std::string& apiKey, const std::string& body) const {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(30s);
  return client.Post("/dovrel/v1/events", {{"X_ApiKey", apiKey}}, body, "application/xml");
}

const std::string& RemoteRoad::name(const std::string& apiKey) const {
  return sites_.at(apiKey).name;
}

fs::path RemoteRoad::dbf(const std::string& apiKey) const {
  return folder_.path() / ("dbf-" + apiKey);
}

sql::Pool& RemoteRoad::db(const std::string& apiKey) const {
  Site& site = sites_.at(apiKey);
  if (site.db == nullptr) {
    auto opened =
        mysql::OpenMYSQL(server_.user, server_.password, server_.host, server_.port, site.name);
    if (!opened) throw std::runtime_error(opened.error().message());
    site.db = *opened;
  }
  return *site.db;
}

std::string RemoteRoad::Scalar(const std::string& apiKey, const std::string& query) const {
  return ScalarOf(db(apiKey), query);
}

nlohmann::json RemoteRoad::DbfRecords(const std::string& apiKey, const std::string& table) const {
  // The interpreter Debian's python3-dbfread belongs to, not whichever python3 comes first.
  const fs::path script = folder_.path() / "read_dbf.py";
  if (!fs::exists(script)) {
    WriteFile(script,
              "import dbfread, json, sys\n"
              "table = dbfread.DBF(sys.argv[1], char_decode_errors='strict')\n"
              "print(json.dumps([dict(r) for r in table], default=str, ensure_ascii=False))\n");
  }
  const fs::path output = folder_.path() / "read_dbf.txt";
  const int status =
      runProgram("/usr/bin/python3", {script.string(), (dbf(apiKey) / (table + ".dbf")).string()},
                 folder_.path(), output);
  if (status != 0) return {{"error", ReadFile(output)}};
  return nlohmann::json::parse(ReadFile(output), nullptr, false);
}

fs::path RemoteRoad::StatusPath(const std::string& apiKey) const {
  return bin() / "status" / (name(apiKey) + ".json");
}

nlohmann::json RemoteRoad::StatusFile(const std::string& apiKey) const {
  if (!fs::exists(StatusPath(apiKey))) return nullptr;
  return nlohmann::json::parse(ReadFile(StatusPath(apiKey)), nullptr, false);
}

std::string RemoteRoad::Console() const { return ConsoleOf(folder_.path(), runs_); }

std::string RemoteRoad::Logs(const std::string& suffix) const { return LogsOf(bin(), suffix); }

std::map<std::string, std::string> FolderSnapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().string()] = ReadFile(entry.path());
  }
  return files;
}

}  // namespace qivo::testing

/*
 * Runs the agent in a private folder against a simulator in this process and a MariaDB server. The
 * constructor lays out the programs and the ODBC files and starts the simulator. Configure must
 * come before Launch, because it writes config.json and picks the port that WaitForApi and Call
 * use. Every launch gets a new run number, which names its console file and lets Console join them
 * in order. Databases are opened on first use and stay cached until the destructor drops them.
 */
#include "support/agent_harness.hpp"

#include <gtest/gtest.h>

#include <csignal>

#include "sql/mysql/db_mysql.hpp"
#include "support/temp_folder.hpp"

namespace qivo::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs a program to its end (bounded) with its output in `output`; its exit status.
int runProgram(const fs::path& program, const std::vector<std::string>& arguments,
               const fs::path& folder, const fs::path& output) {
  ChildProcess child(program, arguments, folder, output);
  // A program that exceeds the limit gives -1, which no real exit status equals, and the child's
  // destructor kills it on return.
  return child.WaitFor(60s).value_or(-1);
}

}  // namespace

AgentPrograms NativeAgentPrograms() { return {QIVO_AGENT_EXECUTABLE, QIVO_ZULTARIN}; }

// bin() reads folder_, so folder_ must stay declared before agent_path_ in the class: members are
// initialized in declaration order.
AgentHarness::AgentHarness(MariaDbServer server, const AgentPrograms& programs)
    : server_(std::move(server)), agent_path_(bin() / programs.agent.filename()) {
  fs::create_directories(bin());
  fs::copy_file(programs.agent, agent_path_);
  fs::copy_file(programs.zultarin, bin() / "zultarin.exe");
  fs::create_directories(folder() / "odbc");
  WriteFile(folder() / "odbc" / "odbcinst.ini",
            std::string("[Microsoft Visual FoxPro Driver]\nDriver=") + QIVO_DBF_DRIVER + "\n");
  WriteFile(folder() / "odbc" / "odbc.ini", "");
  if (auto loaded = sim_.LoadData(DemoData()); !loaded) {
    throw std::runtime_error(loaded.error().message());
  }
  if (auto started = sim_.Start(); !started) throw std::runtime_error(started.error().message());
}

// The agent goes first, so that it no longer uses the databases and the simulator while they are
// taken away.
AgentHarness::~AgentHarness() {
  agent_.reset();  // kills it when it still runs
  // Results are ignored so that one failed drop does not keep the other databases from being
  // dropped.
  for (auto& [name, db] : databases_) {
    (void)db->Exec("DROP DATABASE IF EXISTS `" + name + "`");
    (void)db->Close();
  }
  sim_.Stop();
}

void AgentHarness::Configure(const nlohmann::json& cias) {
  // A second Configure moves port_ to a new port, so an agent still running on the old one is no
  // longer reached by Call or WaitForApi.
  port_ = FreePort();
  WriteFile(bin() / "config.json", AgentConfig(std::to_string(port_), server_, cias).dump(2));
}

void AgentHarness::ConfigureDemoSites(
    const std::vector<std::pair<std::string, std::string>>& sites) {
  nlohmann::json cias = nlohmann::json::array();
  for (const auto& [name, key] : sites) {
    const fs::path dbf = folder() / ("dbf-" + name);
    fs::create_directories(dbf);
    PlaceMonthTables(dbf);
    MakeDemoTables(dbf);
    cias.push_back(CiaEntry(name, dbf, sim().Url(), key));
  }
  Configure(cias);
}

std::map<std::string, std::string> AgentHarness::AgentEnvironment() const {
  const fs::path odbc = folder() / "odbc";
  return {{"QIVOSYNC_SCHEMA_HOST", sim_.Url()},
          {"ODBCSYSINI", odbc.string()},
          {"ODBCINI", (odbc / "odbc.ini").string()}};
}

bool AgentHarness::WaitForApi() const { return AgentAnswers(port_, 60s); }

void AgentHarness::Start(const std::map<std::string, std::string>& environment) {
  Launch(environment);
  EXPECT_TRUE(WaitForApi()) << Console();
}

void AgentHarness::Launch(const std::map<std::string, std::string>& environment) {
  std::map<std::string, std::string> all = AgentEnvironment();
  // Assignment rather than insertion lets a caller's value replace the harness's own value of the
  // same name.
  for (const auto& [name, value] : environment) all[name] = value;
  // Counted before the launch, so the first run writes console-1.txt, where the loop in Console
  // begins.
  ++runs_;
  // The new process is started before the assignment destroys the old ChildProcess, so end a
  // running agent first if both would need the same port.
  agent_ =
      std::make_unique<ChildProcess>(agent_path_, std::vector<std::string>{}, folder(),
                                     folder() / ("console-" + std::to_string(runs_) + ".txt"), all);
}

std::optional<int> AgentHarness::WaitForExit(std::chrono::milliseconds limit) {
  // Kill and Terminate reset agent_, so after them this gives nullopt too, not the status of the
  // ended run.
  if (agent_ == nullptr) return std::nullopt;
  return agent_->WaitFor(limit);
}

void AgentHarness::Kill() {
  if (agent_ == nullptr) return;
  agent_->Signal(SIGKILL);
  // ASSERT_TRUE returns from Kill on failure, so agent_ is then still set and the destructor tries
  // again.
  ASSERT_TRUE(agent_->WaitFor(10s).has_value());
  agent_.reset();
}

void AgentHarness::Terminate() {
  if (agent_ == nullptr) return;
  agent_->Signal(SIGTERM);
  // EXPECT_TRUE carries on after a failure, so the reset below still kills an agent that ignored
  // SIGTERM for 15 s.
  EXPECT_TRUE(agent_->WaitFor(15s).has_value());
  agent_.reset();
}

// Any method other than GET, DELETE and PUT is sent as POST. GET and DELETE drop `body` and
// `contentType`.
httplib::Result AgentHarness::Call(const std::string& method, const std::string& path,
                                   const std::string& body, const httplib::Headers& headers,
                                   const std::string& contentType) const {
  httplib::Client client("127.0.0.1", port_);
  client.set_connection_timeout(2s);
  client.set_read_timeout(60s);
  client.set_tcp_nodelay(true);
  if (method == "GET") return client.Get(path, headers);
  if (method == "DELETE") return client.Delete(path, headers);
  if (method == "PUT") return client.Put(path, headers, body, contentType);
  return client.Post(path, headers, body, contentType);
}

httplib::Result AgentHarness::PostEvent(const std::string& apiKey, const std::string& body) const {
  return Call("POST", "/dovrel/v1/events", body, {{"X_ApiKey", apiKey}}, "application/xml");
}

// The cache is mutable so that const queries can fill it. The pool belongs to the harness, so the
// reference must not outlive it.
sql::Pool& AgentHarness::Database(const std::string& name) const {
  auto& db = databases_[name];
  if (db == nullptr) {
    auto opened =
        mysql::OpenMYSQL(server_.user, server_.password, server_.host, server_.port, name);
    if (!opened) throw std::runtime_error(opened.error().message());
    db = *opened;
  }
  return *db;
}

std::string AgentHarness::ScalarIn(const std::string& database, const std::string& query) const {
  auto row = Database(database).QueryRow(query);
  // A failed query comes back as text, so a comparison in a test shows the message; a database
  // that cannot be opened throws from Database instead.
  if (!row) return sql::IsNoRows(row.error()) ? "<no row>" : "error: " + row.error().message();
  if (row->empty() || sql::IsNull(row->front())) return "NULL";
  auto text = sql::AsString(row->front());
  return text ? *text : "error";
}

void AgentHarness::MakeDemoTables(const fs::path& dbf) const {
  fs::create_directories(dbf);
  const int status = runProgram(QIVO_DBF_TABLES,
                                {dbf.string(), (DemoData() / "esquemaqivo.json").string(),
                                 (DemoData() / "custom.json").string()},
                                folder(), folder() / "dbf-tables.txt");
  // This also catches the -1 of a timeout. The program's output was captured in the file, so the
  // exception can quote it.
  if (status != 0)
    throw std::runtime_error("dbf-tables failed: " + ReadFile(folder() / "dbf-tables.txt"));
}

nlohmann::json AgentHarness::DbfRecords(const fs::path& table) const {
  // The interpreter Debian's python3-dbfread belongs to, not whichever python3 comes first.
  const fs::path script = folder() / "read_dbf.py";
  if (!fs::exists(script)) {
    // Strict decoding makes text that does not decode fail the run instead of being altered, and
    // default=str turns values JSON has no type for, such as dates, into text.
    WriteFile(script,
              "import dbfread, json, sys\n"
              "table = dbfread.DBF(sys.argv[1], char_decode_errors='strict')\n"
              "print(json.dumps([dict(r) for r in table], default=str, ensure_ascii=False))\n");
  }
  const fs::path output = folder() / "read_dbf.txt";
  const int status =
      runProgram("/usr/bin/python3", {script.string(), table.string()}, folder(), output);
  // A failure is an object with "error", while a successful read is an array of records, so a test
  // can tell them apart.
  if (status != 0) return {{"error", ReadFile(output)}};
  // Parsing without exceptions gives a discarded value for bad JSON. Standard error shares this
  // file, so a warning from the script would have that effect.
  return nlohmann::json::parse(ReadFile(output), nullptr, false);
}

fs::path AgentHarness::StatusPathOf(const std::string& name) const {
  return bin() / "status" / (name + ".json");
}

nlohmann::json AgentHarness::StatusFileOf(const std::string& name) const {
  // Only a missing file gives null; a file that is not valid JSON gives a discarded value.
  if (!fs::exists(StatusPathOf(name))) return nullptr;
  return nlohmann::json::parse(ReadFile(StatusPathOf(name)), nullptr, false);
}

std::string AgentHarness::Console() const {
  std::string all;
  for (int run = 1; run <= runs_; ++run) {
    all += ReadFile(folder() / ("console-" + std::to_string(run) + ".txt"));
  }
  // The end is kept, as the latest output is there: of 6500 characters the first 500 are dropped.
  return all.size() > 6000 ? all.substr(all.size() - 6000) : all;
}

std::string AgentHarness::Logs(const std::string& suffix) const {
  std::string all;
  // Without this check the iterator would throw when the folder does not exist.
  if (!fs::exists(bin() / "logs")) return all;
  // The order of the files is unspecified, so text from different files may come in any order.
  for (const auto& entry : fs::recursive_directory_iterator(bin() / "logs")) {
    if (entry.is_regular_file() && entry.path().string().ends_with(suffix)) {
      all += ReadFile(entry.path());
    }
  }
  return all;
}

// Both values go into the XML unescaped, so they must hold no markup characters or quotes. With
// `numart` "A1" the event has ref "V-A1" and src "A1".
std::string ArticleEvent(const std::string& numart, const std::string& desart) {
  return "<event dev=\"CAJA2\" usr=\"15\" time=\"20240229000500\" loc=\"3\" ref=\"V-" + numart +
         "\" type=\"ALTART\" src=\"" + numart +
         "\" version=\"1\"><action cmd=\"write\" tbl=\"arts\"><dbf fld=\"NUMART\" val=\"" + numart +
         "\"></dbf><keys numart=\"" + numart + "\"></keys><flds desart=\"" + desart +
         "\" fecalta=\"\"></flds></action></event>";
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // The search resumes one character after each hit, so overlapping hits count: "aa" occurs twice
  // in "aaa".
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Keys are full paths in a sorted map, so two snapshots of the same folder compare with ==
// whatever order the iterator took.
std::map<std::string, std::string> FolderSnapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().string()] = ReadFile(entry.path());
  }
  return files;
}

}  // namespace qivo::testing

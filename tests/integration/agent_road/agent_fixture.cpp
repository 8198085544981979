#include "agent_fixture.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "dbschema/cfditable.hpp"
#include "sql/mysql/db_mysql.hpp"
#include "support/temp_folder.hpp"

namespace qivo::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

FastFolder::FastFolder() {
  const fs::path base =
      fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string pattern = (base / "qivo-e2e-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

FastFolder::~FastFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

AgentRoad::AgentRoad(MariaDbServer server)
    : server_(std::move(server)), name_(UniqueDatabaseName("e2e")), port_(FreePort()) {
  fs::create_directories(bin());
  fs::create_directories(folder_.path() / "dbf");
  fs::copy_file(QIVO_AGENT_EXECUTABLE, bin() / "qivosync");
  for (const std::string& aamm : dbschema::GenerateDates()) {
    WriteFile(folder_.path() / "dbf" / ("cfdi" + aamm + ".dbf"), "");
  }
  if (auto loaded = sim_.LoadData(std::string(QIVO_SOURCE_DIR) + "/tools/trelvos-sim/data");
      !loaded) {
    throw std::runtime_error(loaded.error().message());
  }
  if (auto started = sim_.Start(); !started) throw std::runtime_error(started.error().message());
  const nlohmann::json config = {{"portsrv", std::to_string(port_)},
                                 {"mysql",
                                  {{"host", server_.host},
                                   {"port", server_.port},
                                   {"user", server_.user},
                                   {"pswd", server_.password}}},
                                 {"cias",
                                  {{{"name", name_},
                                    {"dirdbf", (folder_.path() / "dbf").string()},
                                    {"apihost", sim_.Url()},
                                    {"apikey", kAgentApiKey},
                                    {"plugin", ""}}}}};
  WriteFile(bin() / "config.json", config.dump(2));
}

AgentRoad::~AgentRoad() {
  agent_.reset();  // kills it when it still runs
  if (db_ != nullptr) {
    (void)db_->Exec("DROP DATABASE IF EXISTS `" + name_ + "`");
    (void)db_->Close();
  }
  sim_.Stop();
}

void AgentRoad::Start() {
  agent_ = StartAgent(folder_.path(), port_, ++runs_, {{"QIVOSYNC_SCHEMA_HOST", sim_.Url()}});
}

void AgentRoad::Kill() { KillAgent(agent_); }

httplib::Result AgentRoad::Post(const std::string& body) const {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(30s);
  client.set_tcp_nodelay(true);
  return client.Post("/dovrel/v1/events", {{"X_ApiKey", kAgentApiKey}}, body, "application/xml");
}

std::int64_t AgentRoad::PostAccepted(const std::string& body) const {
  auto reply = Post(body);
  EXPECT_TRUE(reply);
  if (!reply) return 0;
  EXPECT_EQ(reply->status, 201) << reply->body;
  if (reply->status != 201) return 0;
  return nlohmann::json::parse(reply->body).at("id").get<std::int64_t>();
}

sql::Pool& AgentRoad::db() const {
  if (db_ == nullptr) {
    auto opened =
        mysql::OpenMYSQL(server_.user, server_.password, server_.host, server_.port, name_);
    if (!opened) throw std::runtime_error(opened.error().message());
    db_ = *opened;
  }
  return *db_;
}

std::string AgentRoad::Scalar(const std::string& query) const { return ScalarOf(db(), query); }

void AgentRoad::Exec(const std::string& query) const {
  auto done = db().Exec(query);
  ASSERT_TRUE(done) << query << ": " << done.error().message();
}

std::string AgentRoad::Console() const { return ConsoleOf(folder_.path(), runs_); }

std::string AgentRoad::Logs(const std::string& suffix) const { return LogsOf(bin(), suffix); }

std::unique_ptr<ChildProcess> StartAgent(const fs::path& folder, int port, int run,
                                         const std::map<std::string, std::string>& environment) {
  auto agent = std::make_unique<ChildProcess>(
      folder / "bin" / "qivosync", std::vector<std::string>{}, folder,
      folder / ("console-" + std::to_string(run) + ".txt"), environment);
  const bool answers = WaitUntil(
      [&] {
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(1s);
        auto reply = client.Get("/dovrel/v1/hello");
        return reply && reply->status == 200;
      },
      60s);
  EXPECT_TRUE(answers) << ConsoleOf(folder, run);
  return agent;
}

void KillAgent(std::unique_ptr<ChildProcess>& agent) {
  if (agent == nullptr) return;
  agent->Signal(SIGKILL);
  ASSERT_TRUE(agent->WaitFor(10s).has_value());
  agent.reset();
}

std::string ScalarOf(sql::Pool& db, const std::string& query) {
  auto row = db.QueryRow(query);
  if (!row) return sql::IsNoRows(row.error()) ? "<no row>" : "error: " + row.error().message();
  if (row->empty() || sql::IsNull(row->front())) return "NULL";
  auto text = sql::AsString(row->front());
  return text ? *text : "error";
}

std::string ConsoleOf(const fs::path& folder, int runs) {
  std::string all;
  for (int run = 1; run <= runs; ++run) {
    all += ReadFile(folder / ("console-" + std::to_string(run) + ".txt"));
  }
  return all.size() > 6000 ? all.substr(all.size() - 6000) : all;
}

std::string LogsOf(const fs::path& bin, const std::string& suffix) {
  std::string all;
  if (!fs::exists(bin / "logs")) return all;
  for (const auto& entry : fs::directory_iterator(bin / "logs")) {
    if (entry.path().string().ends_with(suffix)) all += ReadFile(entry.path());
  }
  return all;
}

std::string ArticleEvent(const std::string& numart, const std::string& desart) {
  return "<event dev=\"CAJA2\" usr=\"15\" time=\"20240229000500\" loc=\"3\" ref=\"V-" + numart +
         "\" type=\"ALTART\" src=\"" + numart +
         "\" version=\"1\"><action cmd=\"write\" tbl=\"arts\"><dbf fld=\"NUMART\" val=\"" + numart +
         "\"></dbf><keys numart=\"" + numart + "\"></keys><flds desart=\"" + desart +
         "\" fecalta=\"\"></flds></action></event>";
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace qivo::testing

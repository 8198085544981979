#include "road_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "app/passes.hpp"
#include "sql/mysql/db_mysql.hpp"
#include "support/agent_config.hpp"

namespace qivo::testing {

RoadFixture::RoadFixture(main::ScheduleTimes schedule)
    : cwd_(folder_.path()), server_(TestMariaDb()) {
  for (const char* sub : {"logs", "status", "dbf"}) std::filesystem::create_directory(sub);
  // The month-table program, found in the agent's folder.
  WriteFile("zultarin.exe",
            "#!/bin/sh\n"
            "echo \"$1 $2\" >> \"$(dirname \"$0\")/zultarin-calls.txt\"\n"
            "[ -n \"$ZULTARIN_EXIT\" ] && exit \"$ZULTARIN_EXIT\"\n"
            "touch \"$1/cfdi$2.dbf\"\n");
  std::filesystem::permissions("zultarin.exe", std::filesystem::perms::owner_all);
  if (auto loaded = sim_.LoadData(DemoData()); !loaded) {
    throw std::runtime_error(loaded.error().message());
  }
  auto port = sim_.Start();
  if (!port) throw std::runtime_error(port.error().message());
  ::setenv("QIVOSYNC_SCHEMA_HOST", sim_.Url().c_str(), 1);
  cia_ = app::CIA{UniqueDatabaseName("sucursal"), dbf().string(), sim_.Url(), kApiKey, ""};
  WriteFile("config.json", AgentConfig("0", server_, nlohmann::json::array()).dump());
  main::AgentOptions options;
  options.port = "0";
  options.http.accessLog = false;
  options.schedule = schedule;
  agent_ = std::make_unique<main::Agent>(std::move(options));
  if (auto opened = agent_->Configuration().Open(); !opened) {
    throw std::runtime_error(opened.error().message());
  }
}

RoadFixture::~RoadFixture() {
  agent_->Stop();
  agent_->Locations().Clear();
  auto admin = mysql::OpenMYSQL(server_.user, server_.password, server_.host, server_.port, "");
  if (admin) (void)(*admin)->Exec("DROP DATABASE IF EXISTS `" + cia_.Name + "`");
  sim_.Stop();
}

std::vector<std::string> RoadFixture::ProgramCalls() const {
  std::vector<std::string> calls;
  std::istringstream lines(ReadFile(folder_.path() / "zultarin-calls.txt"));
  for (std::string line; std::getline(lines, line);) calls.push_back(line);
  return calls;
}

void RoadFixture::CreateAllCfdiFiles() const { PlaceMonthTables(dbf()); }

utils::Status RoadFixture::StartLocation(const app::CIA& cia) {
  return app::StartLocation(cia, agent_->Configuration().Current().MySql, agent_->Locations());
}

std::shared_ptr<location::Location> RoadFixture::Start() {
  auto started = StartLocation(cia_);
  EXPECT_TRUE(started) << started.error().message();
  return Location();
}

std::shared_ptr<location::Location> RoadFixture::Location() const {
  return agent_->Locations().Find(cia_.ApiKey);
}

void RoadFixture::RunRemotePass() const {
  if (const auto loc = Location()) (void)app::RunRemotePass(*loc);
}

void RoadFixture::Exec(const std::string& query) const {
  auto loc = Location();
  ASSERT_NE(loc, nullptr);
  auto done = loc->MySql().DB->Exec(query);
  ASSERT_TRUE(done) << query << ": " << done.error().message();
}

std::string RoadFixture::Scalar(const std::string& query) const {
  auto loc = Location();
  if (loc == nullptr) return "<no location>";
  auto row = loc->MySql().DB->QueryRow(query);
  if (!row) return sql::IsNoRows(row.error()) ? "<no row>" : "error: " + row.error().message();
  if (row->empty() || sql::IsNull(row->front())) return "NULL";
  auto text = sql::AsString(row->front());
  return text ? *text : "error";
}

namespace {
// Joins the matching files in directory order, which is unspecified, so callers should search the
// text rather than rely on the order between files.
std::string logsEndingWith(const std::filesystem::path& folder, const std::string& suffix) {
  std::string all;
  for (const auto& entry : std::filesystem::directory_iterator(folder / "logs")) {
    if (entry.path().string().ends_with(suffix)) all += ReadFile(entry.path());
  }
  return all;
}
}  // namespace

std::string RoadFixture::ErrorLog() const { return logsEndingWith(folder_.path(), ".error.log"); }
std::string RoadFixture::EventLog() const {
  return logsEndingWith(folder_.path(), ".event.local.processed.log");
}

// The values are inserted without XML escaping, so they must not hold quotes or markup. The time
// is fixed, which lets tests expect exact dates.
std::string ArtEvent(const std::string& numart, const std::string& desart,
                     const std::string& type) {
  return "<event dev=\"PC1\" usr=\"7\" time=\"20190831212501\" loc=\"1\" ref=\"R-" + numart +
         "\" type=\"" + type + "\" src=\"" + numart +
         "\" version=\"1\"><action cmd=\"write\" tbl=\"arts\"><dbf fld=\"NUMART\" val=\"" + numart +
         "\"></dbf><keys numart=\"" + numart + "\"></keys><flds desart=\"" + desart +
         "\"></flds></action></event>";
}

}  // namespace qivo::testing

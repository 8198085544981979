#include "bench_env.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "app/location_start.hpp"
#include "common/bench_disk.hpp"
#include "sql/mysql/driver.hpp"
#include "support/agent_config.hpp"
#include "support/temp_folder.hpp"

namespace qivo::bench {

namespace fs = std::filesystem;

void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

BenchEnv::BenchEnv() : previous_(fs::current_path()) {
  if (auto registered = mysql::Register(); !registered) Fail(registered.error().message());
  std::string pattern = (BenchFolder() / "qivo-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp failed");
  folder_ = pattern;

  if (!testing::RunMariaDbScript("start", folder_ / "mariadb")) Fail("MariaDB did not start");
  server_ = testing::ReadMariaDbSettings(folder_ / "mariadb" / "env");

  if (auto loaded = sim_.LoadData(testing::DemoData()); !loaded) {
    Fail(loaded.error().message());
  }
  if (auto started = sim_.Start(); !started) Fail(started.error().message());
  ::setenv("QIVOSYNC_SCHEMA_HOST", sim_.Url().c_str(), 1);

  fs::current_path(folder_);
  for (const char* sub : {"logs", "status", "dbf"}) fs::create_directory(sub);
  testing::PlaceMonthTables(folder_ / "dbf");
  cia_ = app::CIA{"bench", (folder_ / "dbf").string(), sim_.Url(), "demo-sucursal-centro", ""};
  const nlohmann::json config = testing::AgentConfig(
      "0", server_,
      nlohmann::json::array(
          {testing::CiaEntry(cia_.Name, cia_.DirDBF, cia_.ApiHost, cia_.ApiKey, cia_.Plugin)}));
  testing::WriteFile("config.json", config.dump(2));
  agent_ = std::make_unique<main::Agent>();
  if (auto opened = agent_->Configuration().Open(); !opened) Fail(opened.error().message());
}

BenchEnv::~BenchEnv() {
  agent_.reset();
  sim_.Stop();
  (void)testing::RunMariaDbScript("stop", folder_ / "mariadb");
  std::error_code ec;
  fs::current_path(previous_, ec);
  fs::remove_all(folder_, ec);
}

void BenchEnv::PrintSyncCost() const { bench::PrintSyncCost(folder_); }

std::shared_ptr<location::Location> BenchEnv::StartLocation() {
  if (auto started =
          app::StartLocation(cia_, agent_->Configuration().Current().MySql, agent_->Locations());
      !started) {
    Fail(started.error().message());
  }
  auto loc = agent_->Locations().Find(cia_.ApiKey);
  if (loc == nullptr) Fail("the location did not start");
  return loc;
}

// Article 42 becomes B42, with ref V-B42. The inserted text is only a letter and an integer, so it
// needs no XML escaping.
std::string BenchEvent(int numart) {
  const std::string n = "B" + std::to_string(numart);
  return "<event dev=\"CAJA1\" usr=\"7\" time=\"20240315093000\" loc=\"1\" ref=\"V-" + n +
         "\" type=\"ALTART\" src=\"" + n +
         "\" version=\"1\"><action cmd=\"write\" tbl=\"arts\"><dbf fld=\"NUMART\" val=\"" + n +
         "\"></dbf><keys numart=\"" + n + "\"></keys><flds desart=\"Articulo de prueba " + n +
         "\" precio1=\"12.50\" fecalta=\"\"></flds></action></event>";
}

// Text already buffered is flushed while descriptor 1 still points at the console; later it would
// be lost to /dev/null.
QuietConsole::QuietConsole() : saved_(::dup(1)) {
  std::fflush(stdout);
  const int devNull = ::open("/dev/null", O_WRONLY);
  ::dup2(devNull, 1);
  ::close(devNull);
}

// Flushing before the descriptor is restored sends the text buffered meanwhile to /dev/null
// instead of the console.
QuietConsole::~QuietConsole() {
  std::fflush(stdout);
  ::dup2(saved_, 1);
  ::close(saved_);
}

}  // namespace qivo::bench

#include "bench_env.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/location_start.hpp"
#include "dbschema/cfditable.hpp"
#include "sql/mysql/driver.hpp"

namespace qivo::bench {

namespace fs = std::filesystem;

void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

namespace {

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string mariadbScript(const std::string& action, const fs::path& dir) {
  return std::string(QIVO_SOURCE_DIR) + "/scripts/test-mariadb.sh " + action + " '" + dir.string() +
         "' >/dev/null";
}

}  // namespace

BenchEnv::BenchEnv() : previous_(fs::current_path()) {
  if (auto registered = mysql::Register(); !registered) Fail(registered.error().message());
  const char* chosen = std::getenv("QIVO_BENCH_DIR");
  const fs::path base = chosen != nullptr              ? fs::path(chosen)
                        : fs::is_directory("/dev/shm") ? fs::path("/dev/shm")
                                                       : fs::temp_directory_path();
  std::string pattern = (base / "qivo-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp failed");
  folder_ = pattern;

  if (std::system(mariadbScript("start", folder_ / "mariadb").c_str()) != 0)
    Fail("MariaDB did not start");
  std::ifstream env(folder_ / "mariadb" / "env");
  for (std::string line; std::getline(env, line);) {
    const auto eq = line.find('=');
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "MARIADB_HOST") server_.host = value;
    if (key == "MARIADB_PORT") server_.port = value;
    if (key == "MARIADB_USER") server_.user = value;
    if (key == "MARIADB_PSWD") server_.password = value;
  }

  if (auto loaded = sim_.LoadData(std::string(QIVO_SOURCE_DIR) + "/tools/trelvos-sim/data");
      !loaded) {
    Fail(loaded.error().message());
  }
  if (auto started = sim_.Start(); !started) Fail(started.error().message());
  ::setenv("QIVOSYNC_SCHEMA_HOST", sim_.Url().c_str(), 1);

  fs::current_path(folder_);
  for (const char* sub : {"logs", "status", "dbf"}) fs::create_directory(sub);
  for (const std::string& aamm : dbschema::GenerateDates())
    writeFile(folder_ / "dbf" / ("cfdi" + aamm + ".dbf"), "");
  cia_ = app::CIA{"bench", (folder_ / "dbf").string(), sim_.Url(), "demo-sucursal-centro", ""};
  const nlohmann::json config = {{"portsrv", "0"},
                                 {"mysql",
                                  {{"host", server_.host},
                                   {"port", server_.port},
                                   {"user", server_.user},
                                   {"pswd", server_.password}}},
                                 {"cias",
                                  {{{"name", cia_.Name},
                                    {"dirdbf", cia_.DirDBF},
                                    {"apihost", cia_.ApiHost},
                                    {"apikey", cia_.ApiKey},
                                    {"plugin", ""}}}}};
  writeFile("config.json", config.dump(2));
  if (auto opened = app::OpenConfig(); !opened) Fail(opened.error().message());
}

BenchEnv::~BenchEnv() {
  sim_.Stop();
  (void)std::system(mariadbScript("stop", folder_ / "mariadb").c_str());
  std::error_code ec;
  fs::current_path(previous_, ec);
  fs::remove_all(folder_, ec);
}

void BenchEnv::StartLocation() {
  if (auto started = app::StartLocation(cia_); !started) Fail(started.error().message());
}

std::string BenchEvent(int numart) {
  const std::string n = "B" + std::to_string(numart);
  return "<event dev=\"CAJA1\" usr=\"7\" time=\"20240315093000\" loc=\"1\" ref=\"V-" + n +
         "\" type=\"ALTART\" src=\"" + n +
         "\" version=\"1\"><action cmd=\"write\" tbl=\"arts\"><dbf fld=\"NUMART\" val=\"" + n +
         "\"></dbf><keys numart=\"" + n + "\"></keys><flds desart=\"Articulo de prueba " + n +
         "\" precio1=\"12.50\" fecalta=\"\"></flds></action></event>";
}

QuietConsole::QuietConsole() : saved_(::dup(1)) {
  std::fflush(stdout);
  const int devNull = ::open("/dev/null", O_WRONLY);
  ::dup2(devNull, 1);
  ::close(devNull);
}

QuietConsole::~QuietConsole() {
  std::fflush(stdout);
  ::dup2(saved_, 1);
  ::close(saved_);
}

}  // namespace qivo::bench

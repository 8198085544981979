#include "app/location_start.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "app/plugin_connection.hpp"
#include "dbschema/cfditable.hpp"
#include "dbschema/mysql_schema.hpp"
#include "platform/process.hpp"
#include "sql/mysql/db_mysql.hpp"
#include "sql/mysql/time_limits.hpp"
#include "utils/log.hpp"

namespace qivo::app {
namespace {

using utils::Error;
using utils::Status;

// What a failed month-table program said is kept for its error, up to this much of each output.
constexpr std::size_t kProgramTextKept = 2000;
constexpr int kProgramLinesShown = 3;

// Reads one output of `child` to its end, keeping its beginning.
std::string readToEnd(platform::ChildProcess& child, platform::OutputPipe pipe) {
  std::string kept;
  char buffer[1024];
  for (;;) {
    auto got = child.ReadOutput(pipe, buffer, sizeof buffer);
    if (!got || *got == 0) return kept;
    if (kept.size() < kProgramTextKept) {
      kept.append(buffer, std::min(*got, kProgramTextKept - kept.size()));
    }
  }
}

// The first non-empty lines of `text`, joined with " | ".
std::string firstLines(const std::string& text) {
  std::string shown;
  int lines = 0;
  std::size_t start = 0;
  while (start < text.size() && lines < kProgramLinesShown) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) {
      shown += (lines++ > 0 ? " | " : "") + line;
    }
    start = end + 1;
  }
  return shown;
}

// Runs the month-table program and waits for it. When it fails, its error carries the first
// lines the program printed (errors first): they say why, the exit status does not.
Status runCfdiTableProgram(const std::string& dirdbf, const std::string& aamm) {
  platform::ProcessSpec spec;
  spec.program = CfdiTableProgram();
  spec.arguments = {dirdbf, aamm};
  spec.output = platform::ChildOutput::kPipe;
  spec.errors = platform::ChildOutput::kPipe;
  spec.searchPath = true;
  auto child = platform::ChildProcess::Start(spec);
  if (!child) return child.error();
  // Both outputs are read at once, so that a program that fills one is never stuck on it.
  std::string errors;
  std::thread errorReader([&] { errors = readToEnd(**child, platform::OutputPipe::kErrors); });
  const std::string output = readToEnd(**child, platform::OutputPipe::kOutput);
  errorReader.join();
  const platform::ExitStatus status = (*child)->Wait();
  if (status.Success()) return {};
  const std::string said = firstLines(errors + "\n" + output);
  return Error(said.empty() ? status.Describe() : status.Describe() + ": " + said);
}

}  // namespace

// Uses the error_code form of status, so a path that cannot be examined comes back as a value and
// not as an exception. Only "no such file or directory" counts as missing; a refused permission,
// for example, gives exists = true together with the error.
PathCheck pathOrFileExists(const std::filesystem::path& path) {
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  if (!ec) return {true, std::nullopt};
  if (ec == std::errc::no_such_file_or_directory) return {false, std::nullopt};
  return {true, Error(path.string() + ": " + ec.message())};
}

std::filesystem::path CfdiTableProgram() {
  const std::filesystem::path local = std::filesystem::path(".") / kCfdiTableProgram;
  std::error_code ec;
  if (std::filesystem::is_regular_file(local, ec)) {
    // Made absolute so that the result no longer depends on the working folder, against which "."
    // was resolved.
    return std::filesystem::absolute(local, ec);
  }
  return kCfdiTableProgram;
}

// Stops at the first month that fails. Tables made before that stay in the folder, and a later
// call skips them because they now exist. For the month "2401" the file looked for is dirdbf +
// "/cfdi2401.dbf".
Status createTableCfdi(const std::string& dirdbf) {
  for (const std::string& aamm : dbschema::GenerateDates()) {
    const PathCheck table = pathOrFileExists(dirdbf + "/cfdi" + aamm + ".dbf");
    // The error has to be tested before exists: a path that could not be examined also has exists
    // = true and would otherwise be skipped as if its table were there.
    if (table.error) return utils::Reported(*table.error, "qivo::app.createTableCfdi");
    if (table.exists) continue;
    if (auto made = runCfdiTableProgram(dirdbf, aamm); !made) {
      return utils::Reported(made.error(), "qivo::app.createTableCfdi");
    }
  }
  return {};
}

namespace {

// A location's name becomes its status file's name and its database's: a name that could
// reach another folder is refused before anything is made from it.
Status checkName(const std::string& name) {
  // The explicit length 3 makes the NUL character part of the search set; without it the view
  // would end at the NUL and hold only the two slashes. So "norte" passes, while "a/b", ".." and
  // the empty name are refused.
  const bool plain = !name.empty() && name != "." && name != ".." &&
                     name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
  if (plain) return {};
  return Error(fmt::format(
      "El nombre de la ubicacion \"{}\" no es valido: no puede estar vacio, ser . o .. ni tener "
      "/ o \\",
      name));
}

using Record = std::shared_ptr<location::Location>;

utils::Result<Record> buildRecord(const CIA& cia, const MySqlAccount& account);

// Runs `start` for the location named in `cia`: a start that fails leaves no status file
// behind unless one was there before, since the file of a location that never ran would only
// mislead.
template <class Start>
auto withStatusFileKept(const CIA& cia, Start start) -> decltype(start()) {
  const std::filesystem::path statusFile = "./status/" + cia.Name + ".json";
  std::error_code ec;
  const bool hadStatusFile = std::filesystem::exists(statusFile, ec);
  auto started = start();
  if (!started && !hadStatusFile) std::filesystem::remove(statusFile, ec);
  return started;
}

}  // namespace

Status StartLocation(const CIA& cia, const MySqlAccount& account, LocationRegistry& locations) {
  if (auto named = checkName(cia.Name); !named)
    return utils::Reported(named.error(), "qivo::app.StartLocation");
  return withStatusFileKept(cia, [&]() -> Status {
    auto record = buildRecord(cia, account);
    if (!record) return record.error();
    locations.Put(cia.ApiKey, *record);
    if (auto made = createTableCfdi(cia.DirDBF); !made) {
      return utils::Reported(made.error().Wrap("Falla al crear table cfdiaamm: "),
                             "qivo::app.StartLocation");
    }
    return {};
  });
}

utils::Result<std::shared_ptr<location::Location>> PrepareLocation(const CIA& cia,
                                                                   const MySqlAccount& account) {
  if (auto named = checkName(cia.Name); !named)
    return utils::Reported(named.error(), "qivo::app.StartLocation");
  return withStatusFileKept(cia, [&]() -> utils::Result<Record> {
    auto record = buildRecord(cia, account);
    if (!record) return record.error();
    if (auto made = createTableCfdi(cia.DirDBF); !made) {
      return utils::Reported(made.error().Wrap("Falla al crear table cfdiaamm: "),
                             "qivo::app.StartLocation");
    }
    return record;
  });
}

namespace {

utils::Result<Record> buildRecord(const CIA& cia, const MySqlAccount& account) {
  if (!pathOrFileExists(cia.DirDBF).exists) {
    return utils::Reported(
        Error("El directorio de la ubicacion no existe o no es accesible: " + cia.DirDBF),
        "qivo::app.StartLocation");
  }
  auto record = std::make_shared<location::Location>(cia.Name);
  (void)record->StatusFile().OpenStatus("./status/" + cia.Name);  // a store in memory serves too

  record->Central().ApiKey = cia.ApiKey;
  record->Central().ApiHost = cia.ApiHost;
  record->RestoreReadPosition();

  auto base = record->Central().GetSchemaBase();
  if (!base)
    return utils::Reported(base.error().Wrap("Falla al obtener el esquema base: "),
                           "qivo::app.StartLocation");
  auto custom = record->Central().GetSchemaCustom();
  if (!custom)
    return utils::Reported(custom.error().Wrap("Falla al obtener el esquema custon: "),
                           "qivo::app.StartLocation");

  dbschema::Schema schema;
  if (auto set =
          schema.SetCredentials({account.Host, account.Port, account.User, account.Pswd, cia.Name});
      !set) {
    return utils::Reported(set.error().Wrap("Establecer las credenciales de base de datos: "),
                           "qivo::app.StartLocation");
  }
  if (auto applied = schema.Exec(*base); !applied) {
    return utils::Reported(applied.error().Wrap("Falla al executar el esquema base: "),
                           "qivo::app.StartLocation");
  }
  if (auto applied = schema.Exec(*custom); !applied) {
    return utils::Reported(applied.error().Wrap("Falla al executar el esquema custom: "),
                           "qivo::app.StartLocation");
  }
  auto mapTables = std::make_shared<dbschema::MapTables>();
  if (auto loaded = dbschema::LoadMap({*base, *custom}, *mapTables); !loaded) {
    return utils::Reported(loaded.error().Wrap("Falla al executar el cargar esquemas en memoria: "),
                           "qivo::app.StartLocation");
  }
  record->Dbf().MapTables = mapTables;
  record->MySql().MapTables = mapTables;
  record->Dbf().DirDBF = cia.DirDBF;

  auto db = mysql::OpenMYSQL(account.User, account.Pswd, account.Host, account.Port, cia.Name);
  if (!db)
    return utils::Reported(db.error().Wrap("Falla al abrir conexion con mysql: "),
                           "qivo::app.StartLocation");
  // One pool object for the queue and the applier: the location's connection budget is one pool's.
  (*db)->SetStatementTimes(record->Metrics().MySqlStatements());
  record->Queue().DB = *db;
  record->MySql().DB = std::move(*db);
  auto intake =
      mysql::OpenIntakeMYSQL(account.User, account.Pswd, account.Host, account.Port, cia.Name);
  if (!intake)
    return utils::Reported(intake.error().Wrap("Falla al abrir conexion con mysql: "),
                           "qivo::app.StartLocation");
  record->Queue().Intake = std::move(*intake);
  record->Queue().InsertLimit = mysql::MySqlTimeLimits().insert;
  record->Queue().Intake->SetStatementTimes(record->Metrics().MySqlStatements());
  record->Dbf().StatementTimes = record->Metrics().DbfStatements();
  record->Dbf().Mends = record->Metrics().DbfTableMends();
  record->MySql().CheckDataInSchema = true;

  // Finished rows go; a failure here leaves the queue as it was and is no reason not to start.
  (void)record->Queue().DebugEvents();
  (void)record->Queue().OptimizeTableEvents();

  // Reported where it fails; a plugin that cannot be started unwinds from here.
  PluginHostSettings pluginSettings;
  pluginSettings.Supervision.Counters = std::shared_ptr<observe::PluginCounters>(
      record->SharedMetrics(), &record->Metrics().Plugin());
  auto connected = ConnectPlugin(cia.Name, cia.Plugin, cia.DirDBF,
                                 {account.User, account.Pswd, account.Host, account.Port, cia.Name},
                                 pluginSettings);
  if (!connected) return connected.error();
  record->SetPlugin(std::move(connected->EventPlugin), std::move(connected->Plugin));
  return record;
}

}  // namespace

}  // namespace qivo::app

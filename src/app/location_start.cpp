#include "app/location_start.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "app/plugin_connection.hpp"
#include "dbschema/cfditable.hpp"
#include "dbschema/mysql_schema.hpp"
#include "platform/process.hpp"
#include "sql/mysql/db_mysql.hpp"
#include "utils/log.hpp"

namespace qivo::app {
namespace {

using utils::Error;
using utils::Status;

// Runs the month-table program and waits for it.
Status runCfdiTableProgram(const std::string& dirdbf, const std::string& aamm) {
  platform::ProcessSpec spec;
  spec.program = CfdiTableProgram();
  spec.arguments = {dirdbf, aamm};
  spec.output = platform::ChildOutput::kDiscard;
  spec.errors = platform::ChildOutput::kDiscard;
  spec.searchPath = true;
  auto child = platform::ChildProcess::Start(spec);
  if (!child) return child.error();
  const platform::ExitStatus status = (*child)->Wait();
  if (!status.Success()) return Error(status.Describe());
  return {};
}

}  // namespace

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
    return std::filesystem::absolute(local, ec);
  }
  return kCfdiTableProgram;
}

Status createTableCfdi(const std::string& dirdbf) {
  for (const std::string& aamm : dbschema::GenerateDates()) {
    const PathCheck table = pathOrFileExists(dirdbf + "/cfdi" + aamm + ".dbf");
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
    return utils::Reported(Error("El directorio de la ubicacion no existe o no es accesible"),
                           "qivo::app.StartLocation");
  }
  auto record = std::make_shared<location::Location>();
  record->Name = cia.Name;
  (void)record->Status.OpenStatus("./status/" + cia.Name);  // a store in memory serves too

  record->Trelvos.ApiKey = cia.ApiKey;
  record->Trelvos.ApiHost = cia.ApiHost;
  record->Trelvos.LastID = record->Status.GetLastReceivedID();

  auto base = record->Trelvos.GetSchemaBase();
  if (!base)
    return utils::Reported(base.error().Wrap("Falla al obtener el esquema base: "),
                           "qivo::app.StartLocation");
  auto custom = record->Trelvos.GetSchemaCustom();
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
  record->ODBC.MapTables = mapTables;
  record->MySQL.MapTables = mapTables;
  record->ODBC.DirDBF = cia.DirDBF;

  auto db = mysql::OpenMYSQL(account.User, account.Pswd, account.Host, account.Port, cia.Name);
  if (!db)
    return utils::Reported(db.error().Wrap("Falla al abrir conexion con mysql: "),
                           "qivo::app.StartLocation");
  record->MySQL.DB = std::move(*db);
  record->MySQL.DB->SetStatementTimes(record->Metrics->MySqlStatements());
  auto intake =
      mysql::OpenIntakeMYSQL(account.User, account.Pswd, account.Host, account.Port, cia.Name);
  if (!intake)
    return utils::Reported(intake.error().Wrap("Falla al abrir conexion con mysql: "),
                           "qivo::app.StartLocation");
  record->MySQL.Intake = std::move(*intake);
  record->MySQL.Intake->SetStatementTimes(record->Metrics->MySqlStatements());
  record->ODBC.StatementTimes = record->Metrics->DbfStatements();
  record->ODBC.Mends = record->Metrics->DbfTableMends();
  record->MySQL.CheckDataInSchema = true;

  // Finished rows go; a failure here leaves the queue as it was and is no reason not to start.
  (void)record->MySQL.DebugEvents();
  (void)record->MySQL.OptimizeTableEvents();

  // Reported where it fails; a plugin that cannot be started unwinds from here.
  PluginHostSettings pluginSettings;
  pluginSettings.Supervision.Counters =
      std::shared_ptr<observe::PluginCounters>(record->Metrics, &record->Metrics->Plugin());
  auto connected = ConnectPlugin(cia.Name, cia.Plugin, cia.DirDBF,
                                 {account.User, account.Pswd, account.Host, account.Port, cia.Name},
                                 pluginSettings);
  if (!connected) return connected.error();
  record->EventPlugin = std::move(connected->EventPlugin);
  record->Plugin = std::move(connected->Plugin);
  return record;
}

}  // namespace

}  // namespace qivo::app

#include "app/location_start.hpp"

#include "app/locations.hpp"
#include "dbschema/cfditable.hpp"
#include "dbschema/mysql_schema.hpp"
#include "sql/mysql/db_mysql.hpp"
#include "utils/log.hpp"

namespace qivo::app {
namespace {

using utils::Error;
using utils::Status;

// Reports a failure where it arises and hands it on.
Error fail(const Error& err, std::source_location where = std::source_location::current()) {
  utils::CtlError(err, where);
  return err;
}

// Passes every event through unchanged: the filter of a location without a plugin executable.
// TODO(plugins): replaced by defaultFilterEvent and the plugin connection of the plugin host.
class PassThroughFilter final : public plugin::EventPlugin {
 public:
  utils::Result<std::string> FilterEvent(const plugin::EventPluginArgs& args) override {
    return args.Evento;
  }
  utils::Result<std::string> PostEventoMySql(const plugin::EventPluginArgs&) override {
    return std::string();
  }
  utils::Result<std::string> PostEventoODBC(const plugin::EventPluginArgs&) override {
    return std::string();
  }
  utils::Result<std::string> SetConfigMySQL(const plugin::ConfigMYSQL&) override {
    return std::string();
  }
  utils::Result<std::string> SetConfigODBC(const std::string&) override { return std::string(); }
};

Status connectBuiltInOnly(location::Location& record, const CIA& cia, const mySql&) {
  if (!cia.Plugin.empty()) {
    return fail(Error("[" + cia.Name + "] Error al buscar el plugin: esta version del agente no " +
                      "puede ejecutar plugins (" + cia.Plugin + ")"));
  }
  record.EventPlugin = std::make_shared<PassThroughFilter>();
  record.Plugin.clear();
  return {};
}

Status noProcessLauncher(const std::filesystem::path& program, const std::vector<std::string>&) {
  return Error("no se puede ejecutar " + program.string() +
               ": esta version del agente no puede ejecutar programas externos");
}

}  // namespace

LocationStartServices ProductionServices() {
  return LocationStartServices{connectBuiltInOnly, noProcessLauncher};
}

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

Status createTableCfdi(const std::string& dirdbf, const LocationStartServices& services) {
  for (const std::string& aamm : dbschema::GenerateDates()) {
    const PathCheck table = pathOrFileExists(dirdbf + "/cfdi" + aamm + ".dbf");
    if (table.error) return fail(*table.error);
    if (table.exists) continue;
    if (auto made = services.runProgram(CfdiTableProgram(), {dirdbf, aamm}); !made) {
      return fail(made.error());
    }
  }
  return {};
}

Status StartLocation(const CIA& cia, const LocationStartServices& services) {
  if (!pathOrFileExists(cia.DirDBF).exists) {
    return fail(Error("El directorio de la ubicacion no existe o no es accesible"));
  }
  auto record = std::make_shared<location::Location>();
  record->Name = cia.Name;
  (void)record->Status.OpenStatus("./status/" + cia.Name);  // a store in memory serves too

  record->Trelvos.ApiKey = cia.ApiKey;
  record->Trelvos.ApiHost = cia.ApiHost;
  record->Trelvos.LastID = record->Status.GetLastReceivedID();

  auto base = record->Trelvos.GetSchemaBase();
  if (!base) return fail(base.error().Wrap("Falla al obtener el esquema base: "));
  auto custom = record->Trelvos.GetSchemaCustom();
  if (!custom) return fail(custom.error().Wrap("Falla al obtener el esquema custon: "));

  const mySql account = Config().MySql;
  dbschema::Schema schema;
  if (auto set =
          schema.SetCredentials({account.Host, account.Port, account.User, account.Pswd, cia.Name});
      !set) {
    return fail(set.error().Wrap("Establecer las credenciales de base de datos: "));
  }
  if (auto applied = schema.Exec(*base); !applied) {
    return fail(applied.error().Wrap("Falla al executar el esquema base: "));
  }
  if (auto applied = schema.Exec(*custom); !applied) {
    return fail(applied.error().Wrap("Falla al executar el esquema custom: "));
  }
  auto mapTables = std::make_shared<dbschema::MapTables>();
  if (auto loaded = dbschema::LoadMap({*base, *custom}, *mapTables); !loaded) {
    return fail(loaded.error().Wrap("Falla al executar el cargar esquemas en memoria: "));
  }
  record->ODBC.MapTables = mapTables;
  record->MySQL.MapTables = mapTables;
  record->ODBC.DirDBF = cia.DirDBF;

  auto db = mysql::OpenMYSQL(account.User, account.Pswd, account.Host, account.Port, cia.Name);
  if (!db) return fail(db.error().Wrap("Falla al abrir conexion con mysql: "));
  record->MySQL.DB = std::move(*db);
  record->MySQL.CheckDataInSchema = true;

  // Finished rows go; a failure here leaves the queue as it was and is no reason not to start.
  (void)record->MySQL.DebugEvents();
  (void)record->MySQL.OptimizeTableEvents();

  if (auto connected = services.connectPlugin(*record, cia, account); !connected) return connected;

  Locations().Put(cia.ApiKey, record);

  if (auto made = createTableCfdi(cia.DirDBF, services); !made) {
    return fail(made.error().Wrap("Falla al crear table cfdiaamm: "));
  }
  return {};
}

}  // namespace qivo::app

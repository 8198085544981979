/*
 * Builds the fixture the queue tests run on. Construction creates the log folder, applies the base
 * and then the custom schema document to a fresh database, and loads both into one map. The queue
 * and the applier then get the same pool. Any failure throws, so a constructed object is ready to
 * use.
 */
#include "location_db.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "dbschema/mysql_schema.hpp"

namespace qivo::testing {

std::string BaseSchema() {
  return ReadFile(std::string(QIVO_SOURCE_DIR) + "/tools/trelvos-sim/data/esquemaqivo.json");
}
std::string CustomSchema() {
  return ReadFile(std::string(QIVO_SOURCE_DIR) + "/tools/trelvos-sim/data/custom.json");
}

LocationDb::LocationDb() : cwd_(folder_.path()), database_("loc") {
  // The path is relative, so the folder lands under folder_ only because cwd_ was initialised
  // first; ErrorLog looks for it there.
  std::filesystem::create_directory("logs");
  const MariaDbServer& s = database_.server();
  dbschema::Schema schema;
  const dbschema::Credential credential{s.host, s.port, s.user, s.password, database_.name()};
  if (auto set = schema.SetCredentials(credential); !set)
    throw std::runtime_error(set.error().message());
  for (const std::string& document : {BaseSchema(), CustomSchema()}) {
    if (auto applied = schema.Exec(document); !applied) {
      throw std::runtime_error(applied.error().message());
    }
  }
  auto map = std::make_shared<dbschema::MapTables>();
  if (auto loaded = dbschema::LoadMap({BaseSchema(), CustomSchema()}, *map); !loaded) {
    throw std::runtime_error(loaded.error().message());
  }
  queue_.DB = database_.pool();
  mysql_.DB = queue_.DB;
  mysql_.MapTables = map;
  mysql_.CheckDataInSchema = true;
}

std::string LocationDb::ErrorLog() const {
  std::string all;
  // Directory order is unspecified, so search the joined text for a message and don't rely on the
  // order of files.
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path() / "logs")) {
    if (entry.path().string().ends_with(".error.log")) all += ReadFile(entry.path());
  }
  return all;
}

}  // namespace qivo::testing

#pragma once

#include <string>

#include "dbschema/dbschema.hpp"
#include "location/mysql.hpp"
#include "location/mysql_queue.hpp"
#include "support/temp_folder.hpp"
#include "test_database.hpp"

namespace qivo::testing {

// A location's MySQL queue and applier, sharing one pool, on a database of its own, with the tables
// of the shipped demo schema documents applied, the schema map loaded, and a working folder whose
// ./logs collects the error log.
class LocationDb {
 public:
  LocationDb();

  location::MySqlQueue& queue() { return queue_; }
  location::MySqlSide& mysql() { return mysql_; }
  TestDatabase& database() { return database_; }
  // Everything written to the error logs so far.
  [[nodiscard]] std::string ErrorLog() const;

 private:
  TempFolder folder_;
  WorkingFolder cwd_;
  TestDatabase database_;
  location::MySqlQueue queue_;
  location::MySqlSide mysql_;
};

// The shipped demo schema documents (base, custom).
std::string BaseSchema();
std::string CustomSchema();

}  // namespace qivo::testing

#pragma once

#include <memory>
#include <string>

#include "sql/pool.hpp"
#include "support/mariadb.hpp"

namespace qivo::testing {

// A database of its own on the test server, dropped at the end, with a pool on it.
class TestDatabase {
 public:
  explicit TestDatabase(const std::string& prefix);
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] sql::Pool& db() const { return *pool_; }
  [[nodiscard]] std::shared_ptr<sql::Pool> pool() const { return pool_; }
  [[nodiscard]] const MariaDbServer& server() const { return server_; }

  // Runs a statement that must succeed.
  void Exec(const std::string& query) const;
  // The first column of the first row as text ("NULL" for NULL), or "<no row>".
  [[nodiscard]] std::string Scalar(const std::string& query) const;

 private:
  MariaDbServer server_;
  std::string name_;
  std::shared_ptr<sql::Pool> pool_;
};

}  // namespace qivo::testing

#pragma once

// Cases that run the whole road (pool or driver, unixODBC, a real driver, a real database) the
// same way against each real driver; each test program instantiates them for its own database.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sql/pool.hpp"
#include "support/temp_folder.hpp"

namespace qivo::testing {

// A real database reached through an ODBC driver, and the column types of its dialect.
struct Backend {
  std::string name;
  // Makes a fresh, empty database (files under `folder` where it keeps any) and gives the
  // connection text for it.
  std::function<std::string(const std::filesystem::path& folder)> newDatabase;
  std::string boolean;    // a column read as SQL_BIT
  std::string longText;   // a character column without size limit
  std::string blob;       // a small binary column
  std::string timestamp;  // date and time with fractions of a second
};

std::ostream& operator<<(std::ostream& out, const Backend& backend);

class BackendTest : public ::testing::TestWithParam<Backend> {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;

  // Exec that must succeed.
  void exec(const std::string& query, const std::vector<sql::Value>& values = {});
  // Every row of a query that must succeed.
  std::vector<sql::Row> rows(const std::string& query, const std::vector<sql::Value>& values = {});

  TempFolder temp_;
  std::string connectionText_;
  std::shared_ptr<sql::Pool> pool_;
};

}  // namespace qivo::testing

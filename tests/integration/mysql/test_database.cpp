/*
 * Creates a database under a unique name for one test and drops it when the object goes. A first
 * connection without a database issues the CREATE, then the lasting pool is opened on the new
 * name. Failures while building are thrown, so an object that exists has a working pool.
 */
#include "test_database.hpp"

#include <gtest/gtest.h>

#include "sql/mysql/db_mysql.hpp"

namespace qivo::testing {

TestDatabase::TestDatabase(const std::string& prefix)
    : server_(TestMariaDb()), name_(UniqueDatabaseName(prefix)) {
  auto admin = mysql::OpenMYSQL(server_.user, server_.password, server_.host, server_.port, "");
  if (!admin) throw std::runtime_error(admin.error().message());
  auto created = (*admin)->Exec("CREATE DATABASE `" + name_ + "`");
  if (!created) throw std::runtime_error(created.error().message());
  (void)(*admin)->Close();
  auto pool = mysql::OpenMYSQL(server_.user, server_.password, server_.host, server_.port, name_);
  if (!pool) throw std::runtime_error(pool.error().message());
  pool_ = *pool;
}

TestDatabase::~TestDatabase() {
  (void)pool_->Exec("DROP DATABASE IF EXISTS `" + name_ + "`");
  (void)pool_->Close();
}

void TestDatabase::Exec(const std::string& query) const {
  auto done = pool_->Exec(query);
  ASSERT_TRUE(done) << query << ": " << done.error().message();
}

std::string TestDatabase::Scalar(const std::string& query) const {
  auto row = pool_->QueryRow(query);
  // Errors come back as text, so a comparison in a test that fails shows the cause instead of
  // ending the program.
  if (!row) return sql::IsNoRows(row.error()) ? "<no row>" : "error: " + row.error().message();
  if (row->empty() || sql::IsNull(row->front())) return "NULL";
  auto text = sql::AsString(row->front());
  return text ? *text : "error: " + text.error().message();
}

}  // namespace qivo::testing

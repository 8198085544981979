#include "sql/mysql/db_mysql.hpp"

#include "sql/mysql/connection_text.hpp"
#include "sql/mysql/driver.hpp"
#include "sql/mysql/time_limits.hpp"
#include "utils/log.hpp"

namespace qivo::mysql {

utils::Result<std::shared_ptr<sql::Pool>> OpenCheckedPool(const std::string& connectionText) {
  if (auto registered = Register(); !registered) return registered.error();
  auto pool = sql::Pool::Open("mysql", connectionText);
  if (!pool) return pool.error();
  if (auto checked = (*pool)->Ping(); !checked) {
    (void)(*pool)->Close();  // only the connection that failed its check; that failure is reported
    return checked.error();
  }
  (*pool)->SetMaxOpenConns(kMaxOpenConns);
  (*pool)->SetMaxIdleConns(kMaxIdleConns);
  return *pool;
}

utils::Result<std::shared_ptr<sql::Pool>> OpenMYSQL(const std::string& dbuser,
                                                    const std::string& dbpswd,
                                                    const std::string& dbhost,
                                                    const std::string& dbport,
                                                    const std::string& dbname) {
  auto pool = OpenCheckedPool(ConnectionText(dbuser, dbpswd, dbhost, dbport, dbname));
  if (!pool) utils::CtlError(pool.error(), "qivo::mysql.OpenMYSQL");
  return pool;
}

utils::Result<std::shared_ptr<sql::Pool>> OpenIntakeMYSQL(const std::string& dbuser,
                                                          const std::string& dbpswd,
                                                          const std::string& dbhost,
                                                          const std::string& dbport,
                                                          const std::string& dbname) {
  const std::string text = ConnectionText(dbuser, dbpswd, dbhost, dbport, dbname) +
                           "&readTimeout=" + std::to_string(MySqlTimeLimits().insert.count()) +
                           "&autocommit=0";
  auto pool = OpenCheckedPool(text);
  if (!pool) {
    utils::CtlError(pool.error(), "qivo::mysql.OpenIntakeMYSQL");
    return pool;
  }
  (*pool)->SetMaxOpenConns(kMaxIntakeConns);  // also lowers the idle limit to it
  return pool;
}

}  // namespace qivo::mysql

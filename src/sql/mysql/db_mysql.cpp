/*
 * Opens MySQL pools that are tied to the agent's budget and proven to answer before anyone gets
 * them. OpenMYSQL and OpenIntakeMYSQL build a connection text, leave the work to OpenCheckedPool
 * and log its failure. The budget member is the database name, so both kinds of pool on one
 * database are counted together.
 */
#include "sql/mysql/db_mysql.hpp"

#include <algorithm>

#include "sql/mysql/connection_limits.hpp"
#include "sql/mysql/connection_text.hpp"
#include "sql/mysql/driver.hpp"
#include "sql/mysql/time_limits.hpp"
#include "utils/log.hpp"

namespace qivo::mysql {

utils::Result<std::shared_ptr<sql::Pool>> OpenCheckedPool(const std::string& connectionText) {
  // Must come before Pool::Open, which looks the driver up by its name.
  if (auto registered = Register(); !registered) return registered.error();
  auto pool = sql::Pool::Open("mysql", connectionText);
  if (!pool) return pool.error();
  // The pools of one database (a location's) share their turn in the agent's budget.
  auto config = ParseConnectionText(connectionText);
  (*pool)->SetBudget(MySqlConnectionBudget(), config ? config->database : std::string());
  // Budget and idle limits are set before Ping, so that the connection it checks is already
  // counted. The later std::min keeps the smaller idle limit: with the default setting, min(50, 4)
  // = 4.
  const ConnectionLimits& limits = MySqlConnectionLimits();
  (*pool)->SetMaxIdleConns(limits.idlePerPool);
  (*pool)->SetMaxIdleTime(limits.idleTime);
  if (auto checked = (*pool)->Ping(); !checked) {
    (void)(*pool)->Close();  // only the connection that failed its check; that failure is reported
    return checked.error();
  }
  (*pool)->SetMaxOpenConns(kMaxOpenConns);
  (*pool)->SetMaxIdleConns(std::min(kMaxIdleConns, limits.idlePerPool));
  return *pool;
}

utils::Result<std::shared_ptr<sql::Pool>> OpenMYSQL(const std::string& dbuser,
                                                    const std::string& dbpswd,
                                                    const std::string& dbhost,
                                                    const std::string& dbport,
                                                    const std::string& dbname) {
  auto pool = OpenCheckedPool(ConnectionText(dbuser, dbpswd, dbhost, dbport, dbname));
  // Logged here because OpenCheckedPool only returns its errors.
  if (!pool) utils::CtlError(pool.error(), "qivo::mysql.OpenMYSQL");
  return pool;
}

utils::Result<std::shared_ptr<sql::Pool>> OpenIntakeMYSQL(const std::string& dbuser,
                                                          const std::string& dbpswd,
                                                          const std::string& dbhost,
                                                          const std::string& dbport,
                                                          const std::string& dbname) {
  // These options follow "?charset=utf8". parseOptions reads readTimeout as whole seconds and
  // refuses 0, so the insert limit must be at least 1.
  const std::string text = ConnectionText(dbuser, dbpswd, dbhost, dbport, dbname) +
                           "&readTimeout=" + std::to_string(MySqlTimeLimits().insert.count()) +
                           "&autocommit=0";
  auto pool = OpenCheckedPool(text);
  // Returns before the limit below is set, since a failed result holds no pool to set it on.
  if (!pool) {
    utils::CtlError(pool.error(), "qivo::mysql.OpenIntakeMYSQL");
    return pool;
  }
  (*pool)->SetMaxOpenConns(kMaxIntakeConns);  // also lowers the idle limit to it
  return pool;
}

}  // namespace qivo::mysql

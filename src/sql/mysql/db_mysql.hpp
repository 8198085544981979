#pragma once

#include <memory>
#include <string>

#include "sql/pool.hpp"
#include "utils/error.hpp"

namespace qivo::mysql {

// Connection limits of every MySQL pool of the agent: the most one pool may open or keep idle.
// Every pool also takes its connections from the agent's budget and keeps the idle connections
// the settings allow (connection_limits.hpp), fewer as a rule.
inline constexpr int kMaxOpenConns = 50;
inline constexpr int kMaxIdleConns = 50;
// The intake's own pool (OpenIntakeMYSQL) keeps to half of that, so that a location's two pools
// together ask the server for at most 75 connections.
inline constexpr int kMaxIntakeConns = 25;

// Opens a pool of driver "mysql" on the database `dbname` with the connection text
// dbuser:dbpswd@tcp(dbhost:dbport)/dbname?charset=utf8, checks that one connection answers and
// allows 50 open and up to 50 idle connections, in the agent's budget. Every failure is reported
// with CtlError and returned, with nothing left open.
[[nodiscard]] utils::Result<std::shared_ptr<sql::Pool>> OpenMYSQL(const std::string& dbuser,
                                                                  const std::string& dbpswd,
                                                                  const std::string& dbhost,
                                                                  const std::string& dbport,
                                                                  const std::string& dbname);

// OpenMYSQL for the intake's inserts: every read of an answer waits at most the insert's limit
// (time_limits.hpp), so that a post whose insert cannot be made in time is answered; and no
// autocommit, each statement committed once its answer came, so that an insert whose answer never
// came is rolled back, not stored later.
[[nodiscard]] utils::Result<std::shared_ptr<sql::Pool>> OpenIntakeMYSQL(const std::string& dbuser,
                                                                        const std::string& dbpswd,
                                                                        const std::string& dbhost,
                                                                        const std::string& dbport,
                                                                        const std::string& dbname);

// The same steps on a connection text of its own, without reporting: for the schema manager,
// which opens connections with and without a default database.
[[nodiscard]] utils::Result<std::shared_ptr<sql::Pool>> OpenCheckedPool(
    const std::string& connectionText);

}  // namespace qivo::mysql

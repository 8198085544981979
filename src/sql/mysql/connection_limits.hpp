#pragma once

#include <chrono>
#include <memory>

#include "sql/connection_budget.hpp"

namespace qivo::mysql {

// How many MySQL connections the agent keeps. One agent serves many locations on one server that
// others use too, and a server keeps its defaults as a rule (MariaDB's max_connections is 151):
// the agent as a whole asks for no more than `total`, and each pool keeps few idle connections,
// and those not for long. Each is a setting read once from the environment (utils/settings.hpp).
struct ConnectionLimits {
  int total;                      // connections of every pool of the agent together
  int idlePerPool;                // idle connections each pool keeps
  std::chrono::seconds idleTime;  // how long an idle connection is kept
};

inline constexpr const char* kMaxConnectionsVariable = "QIVOSYNC_MYSQL_MAX_CONNECTIONS";
inline constexpr const char* kIdleConnectionsVariable = "QIVOSYNC_MYSQL_IDLE_CONNECTIONS";
inline constexpr const char* kIdleTimeoutVariable = "QIVOSYNC_MYSQL_IDLE_TIMEOUT";

inline constexpr ConnectionLimits kDefaultConnectionLimits{60, 4, std::chrono::seconds(60)};

// The limits in force, read from the environment the first time.
[[nodiscard]] const ConnectionLimits& MySqlConnectionLimits();

// The budget every MySQL pool of the process takes its connections from
// (sql/connection_budget.hpp): MySqlConnectionLimits().total places; a pool waits for one as long
// as for a connection to open.
[[nodiscard]] const std::shared_ptr<sql::ConnectionBudget>& MySqlConnectionBudget();

}  // namespace qivo::mysql

#pragma once

#include <chrono>

namespace qivo::mysql {

// How long any MySQL connection of the agent waits for the server. A server that hangs (stopped,
// swapped out, its disk stuck) must never hold a thread, a post or the health check for good.
// Each is a setting of whole seconds read once from the environment (see utils/settings.hpp).
struct TimeLimits {
  // Setting up a connection, TCP and the server's greeting: a few seconds.
  std::chrono::seconds connect;
  // Each read of an answer: as long as the longest statement the agent runs (the queue's
  // OPTIMIZE TABLE, a schema change), so that such a statement is never cut short.
  std::chrono::seconds read;
  // Each write of a request.
  std::chrono::seconds write;
  // A post's insert from the moment it is sent until the server's answer; past it the post is
  // answered 503 and the connection dropped.
  std::chrono::seconds insert;
};

inline constexpr const char* kConnectTimeoutVariable = "QIVOSYNC_MYSQL_CONNECT_TIMEOUT";
inline constexpr const char* kReadTimeoutVariable = "QIVOSYNC_MYSQL_READ_TIMEOUT";
inline constexpr const char* kWriteTimeoutVariable = "QIVOSYNC_MYSQL_WRITE_TIMEOUT";
inline constexpr const char* kInsertTimeoutVariable = "QIVOSYNC_MYSQL_INSERT_TIMEOUT";

inline constexpr TimeLimits kDefaultTimeLimits{std::chrono::seconds(5), std::chrono::seconds(300),
                                               std::chrono::seconds(30), std::chrono::seconds(10)};

// The limits in force, read from the environment the first time.
[[nodiscard]] const TimeLimits& MySqlTimeLimits();

}  // namespace qivo::mysql

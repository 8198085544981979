#pragma once

#include <mysql.h>

#include <memory>

#include "utils/error.hpp"

// Pieces shared by the connection and the statements of the mysql driver.
namespace qivo::mysql {

// One client connection. `broken` is set once a call finds the link to the server gone; the pool
// then drops the connection instead of keeping it idle. Used by one task at a time (the pool's
// rule), so it takes no lock.
struct Link {
  MYSQL* mysql = nullptr;
  bool broken = false;

  Link() = default;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  ~Link();
};

// Where a failure happened decides whether running the statement again is harmless.
enum class Stage {
  kBeforeRun,  // preparing, pinging: the statement has not run
  kRunning,    // executing or reading: the statement may have run
};

// The error of the last call on the connection ("Error 1146 (42S02): Table ... doesn't exist"),
// or the bad-connection signal where the link failed and retrying cannot do the work twice.
// Marks the link broken when it failed.
[[nodiscard]] utils::Error LinkError(Link& link, Stage stage);
[[nodiscard]] utils::Error StmtError(Link& link, MYSQL_STMT* stmt, Stage stage);

// The text of a client or server error number with its state and message.
[[nodiscard]] utils::Error FormatError(unsigned code, const char* sqlState, const char* message);

}  // namespace qivo::mysql

#pragma once

#include <mysql.h>

#include <list>
#include <memory>
#include <string>
#include <string_view>

#include "utils/error.hpp"

// Pieces shared by the connection and the statements of the mysql driver.
namespace qivo::mysql {

// A statement prepared on the server, shared by the statement that uses it, the rows read from it
// and the connection's cache. Freed on the server when the last of them lets go.
struct PreparedHandle {
  MYSQL_STMT* stmt = nullptr;
  std::string query;
  bool inUse = false;     // a statement of the pool holds it
  bool rowsOpen = false;  // a result is being read; it cannot run again until closed

  PreparedHandle(MYSQL_STMT* s, std::string_view q) : stmt(s), query(q) {}
  PreparedHandle(const PreparedHandle&) = delete;
  PreparedHandle& operator=(const PreparedHandle&) = delete;
  ~PreparedHandle() { mysql_stmt_close(stmt); }
};

// One client connection. `broken` is set once a call finds the link to the server gone; the pool
// then drops the connection instead of keeping it idle. Used by one task at a time (the pool's
// rule), so it takes no lock.
//
// The connection keeps the statements it prepared, by their text: the agent runs the same few
// statements over and over, and a kept statement runs in one exchange with the server instead
// of three (prepare, execute, close).
struct Link {
  static constexpr std::size_t kKeptStatements = 32;

  MYSQL* mysql = nullptr;
  bool broken = false;
  // Set when a statement was abandoned half way (its deadline passed): the server may never
  // answer, so closing must not wait for it.
  bool abandoned = false;
  // The connection runs without autocommit, and each statement outside a transaction of the
  // caller's is committed once its answer came: a statement whose answer never came is rolled
  // back by the server when it finds the connection gone, so an insert answered with an error is
  // not stored later (only a commit whose own answer is lost stays in doubt).
  bool commitsEachExec = false;
  bool inTransaction = false;  // a transaction begun by Conn::Begin has not ended yet
  std::list<std::shared_ptr<PreparedHandle>> kept;  // most recently used first

  Link() = default;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  ~Link();

  // A kept statement of this text that nobody uses, marked in use; null when there is none.
  std::shared_ptr<PreparedHandle> TakeKept(std::string_view query);
  // Keeps a newly prepared statement, letting the least recently used unused ones go.
  void Keep(std::shared_ptr<PreparedHandle> handle);
  // Lets a statement go that must not run again.
  void Forget(const PreparedHandle* handle);
  // Frees every kept statement and disconnects.
  void Close();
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

// Why a connection could not be set up, as LinkError words it.
[[nodiscard]] utils::Error ConnectError(MYSQL* mysql);

// The text of a client or server error number with its state and message; the number and the
// state stay on the error as its store code.
[[nodiscard]] utils::Error FormatError(unsigned code, const char* sqlState, const char* message);

// Whether the server refused a row because its key is already taken (ER_DUP_ENTRY, 1062).
[[nodiscard]] bool IsDuplicateEntry(const utils::Error& error);

}  // namespace qivo::mysql

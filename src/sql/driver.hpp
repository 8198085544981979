#pragma once

// The interface a database driver implements to plug into the connection pool (sql/pool.hpp).
//
// A driver is registered once per process under a name ("odbc", "mysql") with RegisterDriver;
// Pool::Open(name, connectionText) finds it there. The pool calls a driver like this:
//
//   Driver::Open(connectionText)           -> Conn    whenever the pool needs a new connection
//   Conn::Prepare(query)                   -> Stmt    for every Exec / Query of a pool user
//   Stmt::Exec(values)                     -> ExecResult, then Stmt::Close
//   Stmt::Query(values)                    -> Rows; Rows::Next until it answers false,
//                                                    then Rows::Close, then Stmt::Close
//   Conn::StartExec(io, query, values, done) -> bool   for an ExecAsync of a pool user; when it
//                                                    answers false, Prepare and Exec as above
//   Conn::Close                                       when the pool drops the connection
//
// Threading: the pool hands a connection, and every statement and rows made on it, to one task
// at a time. A Driver itself is shared by every pool and task of the process and must be
// thread-safe. Rows may be closed in another task than the one that made them, but never at the
// same time as another call on their connection.
//
// Order of closing: the pool closes every Rows before its Stmt and every Stmt before its Conn.
// A driver may still cope with other orders when it is used directly.
//
// Broken connections: when a call finds that its connection can no longer be used (the server
// went away, the link failed), it returns ErrBadConn() instead of its own error. The pool then
// closes that connection and runs the same statement again on another one: up to two tries on
// idle or new connections, then one on a brand-new connection. Return ErrBadConn() only where
// retrying is harmless, that is where the statement has not run or where the connection failed
// before its outcome could exist. Conn::IsValid() lets a connection that went bad behind an
// ordinary error still be dropped when it comes back to the pool.
//
// Values: every value a pool user hands in is one of the kinds of sql::Value; Exec and Query
// must refuse a number of values that differs from the statement's placeholders with an error of
// their own before anything runs. Values read from rows are sql::Value too, one per column.

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sql/value.hpp"
#include "utils/error.hpp"

namespace qivo::sql {

// The signal a driver returns for a connection that can no longer be used (see above).
[[nodiscard]] utils::Error ErrBadConn();
[[nodiscard]] bool IsBadConn(const utils::Error& error);
// A server that gave no answer within `limit`: it hangs, and whoever waited goes on without it.
[[nodiscard]] utils::Error ErrNoAnswer(std::chrono::seconds limit);

// What an executed statement reports. Either figure may be an error where the driver or the
// statement cannot tell it (an ODBC driver knows no last insert id).
class ExecResult {
 public:
  ExecResult(utils::Result<std::int64_t> rowsAffected, utils::Result<std::int64_t> lastInsertId)
      : rowsAffected_(std::move(rowsAffected)), lastInsertId_(std::move(lastInsertId)) {}

  // Rows changed by the statement.
  [[nodiscard]] const utils::Result<std::int64_t>& RowsAffected() const { return rowsAffected_; }
  // The value that an auto-increment column took in the last row inserted.
  [[nodiscard]] const utils::Result<std::int64_t>& LastInsertId() const { return lastInsertId_; }

 private:
  utils::Result<std::int64_t> rowsAffected_;
  utils::Result<std::int64_t> lastInsertId_;
};

namespace driver {

// The rows of one query, read forwards once.
class Rows {
 public:
  virtual ~Rows() = default;

  // The column names, in order. Stays valid as long as the rows.
  [[nodiscard]] virtual const std::vector<std::string>& Columns() const = 0;

  // Reads the next row into `row` (resized to one value per column). Answers false, leaving
  // `row` as it was, when there is no more data.
  [[nodiscard]] virtual utils::Result<bool> Next(Row& row) = 0;

  // Ends the reading; the statement may be executed again afterwards. Called exactly once by
  // the pool; a driver should answer a second call with an error rather than crash.
  [[nodiscard]] virtual utils::Status Close() = 0;
};

// A prepared statement with "?" placeholders, executable many times.
class Stmt {
 public:
  virtual ~Stmt() = default;

  // The number of placeholders, or -1 when the driver cannot tell.
  [[nodiscard]] virtual int NumInput() const = 0;

  [[nodiscard]] virtual utils::Result<ExecResult> Exec(const std::vector<Value>& values) = 0;
  [[nodiscard]] virtual utils::Result<std::unique_ptr<Rows>> Query(
      const std::vector<Value>& values) = 0;

  // Frees the statement. Rows from an earlier Query may still be open; they stay readable until
  // they are closed themselves.
  [[nodiscard]] virtual utils::Status Close() = 0;
};

// A transaction begun on a connection; exactly one of Commit and Rollback ends it.
class Tx {
 public:
  virtual ~Tx() = default;
  [[nodiscard]] virtual utils::Status Commit() = 0;
  [[nodiscard]] virtual utils::Status Rollback() = 0;
};

// One connection to a database.
class Conn {
 public:
  virtual ~Conn() = default;

  [[nodiscard]] virtual utils::Result<std::unique_ptr<Stmt>> Prepare(std::string_view query) = 0;
  // Statements prepared on the connection run inside the transaction until it ends. The Tx must
  // not outlive its connection.
  [[nodiscard]] virtual utils::Result<std::unique_ptr<Tx>> Begin() = 0;

  // Has the server answer, for Pool::Ping. A driver that connects on Open may leave it as is.
  [[nodiscard]] virtual utils::Status Ping() { return {}; }

  // False once the connection is known to be unusable; the pool then drops it instead of
  // keeping it idle.
  [[nodiscard]] virtual bool IsValid() const { return true; }

  // Starts a statement that answers no rows without blocking: sends it and answers true, and
  // `done` runs on `io`'s thread once the server has answered, never before StartExec has
  // returned. False, with nothing sent, where the connection cannot: its driver has no such mode,
  // or the statement would first have to be prepared on it (which blocks). `query` and `values`
  // stay valid until `done` has run; the connection is used by nothing else until then.
  using ExecDone = std::function<void(utils::Result<ExecResult>)>;
  [[nodiscard]] virtual bool StartExec(const boost::asio::any_io_executor& io,
                                       std::string_view query, const std::vector<Value>& values,
                                       ExecDone done) {
    (void)io, (void)query, (void)values, (void)done;
    return false;
  }

  // Disconnects and frees the connection; called once, after its statements were closed.
  [[nodiscard]] virtual utils::Status Close() = 0;
};

// A database driver, registered once per process.
class Driver {
 public:
  virtual ~Driver() = default;

  // Refuses a connection text that can never work (one that does not parse) when a pool is
  // created, before any connection is tried. Every text is accepted unless a driver says no.
  [[nodiscard]] virtual utils::Status CheckConnectionText(std::string_view connectionText) {
    (void)connectionText;
    return {};
  }

  // Opens a new connection. Called by several tasks at once.
  [[nodiscard]] virtual utils::Result<std::unique_ptr<Conn>> Open(
      const std::string& connectionText) = 0;
};

}  // namespace driver

// Makes `driver` available to Pool::Open under `name`. A name can be registered only once.
[[nodiscard]] utils::Status RegisterDriver(const std::string& name,
                                           std::shared_ptr<driver::Driver> driver);

// The driver registered under `name`, or null.
[[nodiscard]] std::shared_ptr<driver::Driver> FindDriver(std::string_view name);

}  // namespace qivo::sql

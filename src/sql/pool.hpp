#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "observe/histogram.hpp"
#include "sql/connection_budget.hpp"
#include "sql/driver.hpp"
#include "sql/value.hpp"
#include "utils/error.hpp"
#include "utils/executors.hpp"

namespace qivo::sql {

class Pool;

// The rows of a query made through a pool. They hold their connection (and statement) until
// they are closed: by Close, by Next answering false or failing, or by their destructor.
// Read by one task at a time.
class Rows {
 public:
  Rows(Rows&& other) noexcept;
  Rows& operator=(Rows&& other) noexcept;
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  ~Rows();

  [[nodiscard]] const std::vector<std::string>& Columns() const;

  // Moves to the next row; false at the end of the data. The rows are closed when this answers
  // false or an error.
  [[nodiscard]] utils::Result<bool> Next();

  // The current row, a value per column. Valid after Next answered true.
  [[nodiscard]] const Row& Values() const { return row_; }

  // Closes the rows and hands their connection back to the pool; closing twice is harmless.
  [[nodiscard]] utils::Status Close();

 private:
  friend class Pool;
  struct Lease;
  explicit Rows(std::unique_ptr<Lease> lease);

  // Closes with the error that ended the reading, so that a broken connection is dropped.
  utils::Status closeWith(const utils::Error* cause);

  std::unique_ptr<Lease> lease_;  // null once closed
  std::vector<std::string> columns_;
  Row row_;
};

// What runs statements: a pool (each statement on any of its connections) or a transaction (every
// statement on its one connection).
class Executor {
 public:
  virtual ~Executor() = default;
  // Runs a statement that returns no rows.
  [[nodiscard]] virtual utils::Result<ExecResult> Exec(std::string_view query,
                                                       const std::vector<Value>& values = {}) = 0;
  // Runs a query and gives its first row; ErrNoRows() when it has none.
  [[nodiscard]] virtual utils::Result<Row> QueryRow(std::string_view query,
                                                    const std::vector<Value>& values = {}) = 0;
};

// A transaction on one connection of a pool. Every statement of it runs on that connection, which
// goes back to the pool only when the transaction ends: by Commit, by Rollback, or by the
// destructor, which rolls back. A connection whose transaction did not end cleanly (the commit or
// the rollback failed, a statement met a broken link) is closed instead of kept, so no connection
// waits in the pool inside a transaction. Used by one task at a time.
class Tx final : public Executor {
 public:
  Tx(Tx&& other) noexcept;
  Tx& operator=(Tx&& other) = delete;
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  ~Tx() override;

  [[nodiscard]] utils::Result<ExecResult> Exec(std::string_view query,
                                               const std::vector<Value>& values = {}) override;
  [[nodiscard]] utils::Result<Row> QueryRow(std::string_view query,
                                            const std::vector<Value>& values = {}) override;

  // End the transaction; after either, every call answers an error.
  [[nodiscard]] utils::Status Commit();
  [[nodiscard]] utils::Status Rollback();

 private:
  friend class Pool;
  struct Lease;
  explicit Tx(std::unique_ptr<Lease> lease);
  [[nodiscard]] utils::Status end(bool commit);

  std::unique_ptr<Lease> lease_;  // null once ended
};

// Counters of a pool, for tests and diagnostics.
struct PoolStats {
  int open = 0;     // connections open or being opened, idle or in use
  int idle = 0;     // connections waiting for reuse
  int inUse = 0;    // connections held by a statement or by open rows
  int maxOpen = 0;  // the limits in force
  int maxIdle = 0;
  // Why the last try to open a connection found none to be had (the server refused one more, or
  // the budget had no place in time); empty when the connection opened since then.
  std::string refusal;
};

// A pool of connections of one driver to one database: the program's database handle. It opens
// connections on demand, keeps idle ones for reuse, and serves several tasks at once. A
// connection that reports itself broken (ErrBadConn, see sql/driver.hpp) is dropped and the
// statement run again on another connection.
//
// Limits: at most MaxOpenConns connections at once (0, the start value, is no limit; a task
// that finds the limit reached waits for a connection to come back), and at most MaxIdleConns
// of them kept idle (2 at the start; a connection that comes back to a full idle list is
// closed). A task that keeps rows open while it runs another statement holds two connections.
// With a budget (SetBudget), each new connection also takes a place of the budget first, shared
// with the other pools of the process; with an idle time, a connection idle for longer is closed.
class Pool final : public Executor, public std::enable_shared_from_this<Pool> {
 public:
  // Creates a pool for the driver registered under `driverName`. No connection is opened yet;
  // only the connection text is checked by the driver.
  [[nodiscard]] static utils::Result<std::shared_ptr<Pool>> Open(std::string_view driverName,
                                                                 std::string connectionText);

  ~Pool() override;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Makes sure one connection can be had (opening one when none is idle) and that the server
  // answers; the connection stays idle afterwards.
  [[nodiscard]] utils::Status Ping();

  // Runs a statement that returns no rows.
  [[nodiscard]] utils::Result<ExecResult> Exec(std::string_view query,
                                               const std::vector<Value>& values = {}) override;
  // Runs a statement that returns no rows and hands its outcome to `done`, on whichever thread it
  // ended. Where it can, without blocking: on an idle connection that has the statement prepared,
  // sent at once and answered on `executors.io`. Otherwise, and when that connection turns out to
  // be broken before the statement ran, Exec runs it on `executors.blocking` (which also leaves a
  // connection with the statement prepared for the next time).
  using ExecDone = std::function<void(utils::Result<ExecResult>)>;
  void ExecAsync(const utils::Executors& executors, std::string query, std::vector<Value> values,
                 ExecDone done);

  // Runs a query; the rows hold a connection until they are closed.
  [[nodiscard]] utils::Result<Rows> Query(std::string_view query,
                                          const std::vector<Value>& values = {});
  // Runs a query and gives its first row; ErrNoRows() when it has none.
  [[nodiscard]] utils::Result<Row> QueryRow(std::string_view query,
                                            const std::vector<Value>& values = {}) override;

  // Begins a transaction on one connection, which it holds until it ends.
  [[nodiscard]] utils::Result<Tx> Begin();

  void SetMaxOpenConns(int n);  // also lowers MaxIdleConns to n when it was higher
  void SetMaxIdleConns(int n);  // capped by MaxOpenConns; excess idle connections are closed
  // Connections idle for longer than `idle` are closed (0, the start value: kept). Idle times are
  // checked by the sweeps of the pool's budget (ConnectionBudget::SweepIdle).
  void SetMaxIdleTime(std::chrono::milliseconds idle);
  // Counts every connection of the pool from now on in `budget` under `member`; set while no
  // connection is open.
  void SetBudget(std::shared_ptr<ConnectionBudget> budget, std::string member);

  // For the budget: closes the connection idle the longest; false when none is idle.
  bool CloseOldestIdle();
  // For the budget: closes the connections that at `now` have been idle for longer than the idle
  // time.
  void CloseExpiredIdle(std::chrono::steady_clock::time_point now);

  // Closes the idle connections and refuses further work; connections in use are closed when
  // they come back. Answers the first error of closing a connection.
  [[nodiscard]] utils::Status Close();

  [[nodiscard]] PoolStats Stats() const;

  // Records the time of every statement (preparing and running it, and a query up to its first
  // row) in `times` from now on; null records nothing. Set before the pool is shared.
  void SetStatementTimes(std::shared_ptr<observe::Histogram> times) { times_ = std::move(times); }

 private:
  friend class Rows;
  friend class Tx;
  enum class Strategy { kCachedOrNew, kAlwaysNew };

  Pool(std::shared_ptr<driver::Driver> driver, std::string connectionText);

  struct PendingExec;

  [[nodiscard]] utils::Result<std::unique_ptr<driver::Conn>> acquire(Strategy strategy);
  // An idle connection, or null when there is none (or the pool is closed); never waits.
  [[nodiscard]] std::unique_ptr<driver::Conn> takeIdle();
  // Runs `run(conn, usable)` on a connection taken for it, again on another one when it met a
  // broken connection; the connection goes back kept or dropped as `usable` says.
  template <class R, class Run>
  R onConnection(Run&& run);
  // Takes a connection back: kept idle, or closed when `keep` is false or there is no room.
  void release(std::unique_ptr<driver::Conn> conn, bool keep);
  // Opens a new connection whose place in open_ was taken already (and gives it up on failure).
  [[nodiscard]] utils::Result<std::unique_ptr<driver::Conn>> openNew();
  // Closes connections that left open_ already, outside the lock, and gives their places back.
  void closeDropped(std::vector<std::unique_ptr<driver::Conn>> dropped);
  void noteRefusal(const utils::Error& error);
  [[nodiscard]] utils::Result<Rows> queryOnce(Strategy strategy, std::string_view query,
                                              const std::vector<Value>& values);
  // Changes the limits under the lock, then closes the idle connections beyond them.
  void setLimits(const std::function<void(int& maxOpen, int& maxIdle)>& change);

  const std::shared_ptr<driver::Driver> driver_;
  const std::string connectionText_;
  std::shared_ptr<observe::Histogram> times_;  // set before the pool is shared, read-only after
  std::shared_ptr<ConnectionBudget> budget_;   // likewise; null: no budget
  std::string member_;                         // likewise: the budget's name of this pool

  struct IdleConn {
    std::unique_ptr<driver::Conn> conn;
    std::chrono::steady_clock::time_point since;
  };

  mutable std::mutex mu_;
  std::condition_variable changed_;           // signalled when open_ or idle_ changes
  std::vector<IdleConn> idle_;                // guarded by mu_; the newest last
  int open_ = 0;                              // guarded by mu_
  int maxOpen_ = 0;                           // guarded by mu_
  int maxIdle_ = 2;                           // guarded by mu_
  bool closed_ = false;                       // guarded by mu_
  std::chrono::milliseconds maxIdleTime_{0};  // guarded by mu_
  std::string refusal_;                       // guarded by mu_
};

// The error of QueryRow for a query without rows, and of a pool that was closed.
[[nodiscard]] utils::Error ErrNoRows();
[[nodiscard]] bool IsNoRows(const utils::Error& error);
[[nodiscard]] utils::Error ErrPoolClosed();

}  // namespace qivo::sql

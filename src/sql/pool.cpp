#include "sql/pool.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <chrono>
#include <functional>

namespace qivo::sql {
namespace {

using utils::Error;
using utils::Result;
using utils::Status;

constexpr std::string_view kNoRowsText = "sql: no rows in result set";

// A statement that met a broken connection runs again: twice on an idle or a new connection,
// then once on a brand-new one, so that a pool whose idle connections all died (the server was
// restarted) still gets through.
constexpr int kTriesOnAnyConnection = 2;

template <class R, class Attempt>
R withRetries(Attempt&& attempt) {
  for (int i = 0;; ++i) {
    const bool alwaysNew = i == kTriesOnAnyConnection;
    R result = attempt(alwaysNew);
    if (result.has_value() || !IsBadConn(result.error()) || alwaysNew) return result;
  }
}

// Whether a connection may be used again after a call ended with `status`.
template <class R>
bool usableAfter(const R& status) {
  return status.has_value() || !IsBadConn(status.error());
}

// Prepares `query` on `conn`; when that fails, `usable` tells whether the connection may serve
// again.
Result<std::unique_ptr<driver::Stmt>> prepareOn(driver::Conn& conn, std::string_view query,
                                                bool& usable) {
  auto stmt = conn.Prepare(query);
  if (!stmt) usable = usableAfter(stmt);
  return stmt;
}

// Runs one statement on `conn`, timed into `times` (when set); `usable` tells whether the
// connection may serve again.
Result<ExecResult> execOn(driver::Conn& conn, observe::Histogram* times, std::string_view query,
                          const std::vector<Value>& values, bool& usable) {
  const observe::StatementTimer timer(times);
  auto stmt = prepareOn(conn, query, usable);
  if (!stmt) return stmt.error();
  Result<ExecResult> result = (*stmt)->Exec(values);
  // The statement ran (or failed) already; a failure to free it does not change that outcome,
  // but its connection is not trusted again.
  Status stmtClosed = (*stmt)->Close();
  usable = stmtClosed.has_value() && usableAfter(result);
  return result;
}

// Runs a query on `conn` and gives its first row, closing the rows and the statement at once;
// timed like execOn.
Result<Row> queryRowOn(driver::Conn& conn, observe::Histogram* times, std::string_view query,
                       const std::vector<Value>& values, bool& usable) {
  const observe::StatementTimer timer(times);
  auto stmt = prepareOn(conn, query, usable);
  if (!stmt) return stmt.error();
  auto rows = (*stmt)->Query(values);
  if (!rows) {
    Status stmtClosed = (*stmt)->Close();
    usable = stmtClosed.has_value() && usableAfter(rows);
    return rows.error();
  }
  Row row;
  Result<bool> found = (*rows)->Next(row);
  Status rowsClosed = (*rows)->Close();
  Status stmtClosed = (*stmt)->Close();
  usable = rowsClosed.has_value() && stmtClosed.has_value() && usableAfter(found);
  if (!found) return found.error();
  if (!rowsClosed) return rowsClosed.error();
  if (!*found) return ErrNoRows();
  return row;
}

Error ErrTxDone() { return Error("sql: transaction has already been committed or rolled back"); }

}  // namespace

Error ErrNoRows() { return Error(utils::ErrorKind::kNoRows, std::string(kNoRowsText)); }
bool IsNoRows(const Error& error) { return error.kind() == utils::ErrorKind::kNoRows; }
Error ErrPoolClosed() { return Error("sql: database is closed"); }

// ---- Rows ----

struct Rows::Lease {
  std::shared_ptr<Pool> pool;
  std::unique_ptr<driver::Conn> conn;
  std::unique_ptr<driver::Stmt> stmt;
  std::unique_ptr<driver::Rows> rows;
};

Rows::Rows(std::unique_ptr<Lease> lease)
    : lease_(std::move(lease)), columns_(lease_->rows->Columns()) {}

Rows::Rows(Rows&& other) noexcept = default;

Rows& Rows::operator=(Rows&& other) noexcept {
  if (this != &other) {
    (void)closeWith(nullptr);  // an assignment has no one to report to
    lease_ = std::move(other.lease_);
    columns_ = std::move(other.columns_);
    row_ = std::move(other.row_);
  }
  return *this;
}

Rows::~Rows() { (void)closeWith(nullptr); }  // a destructor has no one to report to

const std::vector<std::string>& Rows::Columns() const { return columns_; }

Result<bool> Rows::Next() {
  if (lease_ == nullptr) return false;
  Result<bool> more = lease_->rows->Next(row_);
  if (!more) {
    const Error cause = more.error();
    (void)closeWith(&cause);  // the reading error is the one the caller needs
    return cause;
  }
  if (!*more) {
    Status closed = closeWith(nullptr);
    if (!closed) return closed.error();
  }
  return *more;
}

Status Rows::Close() { return closeWith(nullptr); }

Status Rows::closeWith(const Error* cause) {
  if (lease_ == nullptr) return {};
  const std::unique_ptr<Lease> lease = std::move(lease_);
  Status rowsClosed = lease->rows->Close();
  // The rows were read; a statement that cannot be freed does not undo that, but its
  // connection is not trusted again.
  Status stmtClosed = lease->stmt->Close();
  const bool keep =
      rowsClosed.has_value() && stmtClosed.has_value() && (cause == nullptr || !IsBadConn(*cause));
  lease->pool->release(std::move(lease->conn), keep);
  return rowsClosed;
}

// ---- Tx ----

struct Tx::Lease {
  std::shared_ptr<Pool> pool;
  std::unique_ptr<driver::Conn> conn;
  std::unique_ptr<driver::Tx> tx;
  bool usable;  // false once a statement met a broken connection
};

Tx::Tx(std::unique_ptr<Lease> lease) : lease_(std::move(lease)) {}

Tx::Tx(Tx&& other) noexcept = default;

Tx::~Tx() { (void)end(false); }  // a destructor has no one to report to

Result<ExecResult> Tx::Exec(std::string_view query, const std::vector<Value>& values) {
  if (lease_ == nullptr) return ErrTxDone();
  bool usable = true;
  Result<ExecResult> result =
      execOn(*lease_->conn, lease_->pool->times_.get(), query, values, usable);
  lease_->usable = lease_->usable && usable;
  return result;
}

Result<Row> Tx::QueryRow(std::string_view query, const std::vector<Value>& values) {
  if (lease_ == nullptr) return ErrTxDone();
  bool usable = true;
  Result<Row> row = queryRowOn(*lease_->conn, lease_->pool->times_.get(), query, values, usable);
  lease_->usable = lease_->usable && usable;
  return row;
}

Status Tx::Commit() { return end(true); }

Status Tx::Rollback() { return end(false); }

Status Tx::end(bool commit) {
  if (lease_ == nullptr) return ErrTxDone();
  const std::unique_ptr<Lease> lease = std::move(lease_);
  Status ended = commit ? lease->tx->Commit() : lease->tx->Rollback();
  lease->tx.reset();  // a driver's transaction must not outlive its connection
  // Whatever state a connection whose commit or rollback failed is in, it is not handed out
  // again: closing it ends the transaction on the server.
  lease->pool->release(std::move(lease->conn), ended.has_value() && lease->usable);
  return ended;
}

// ---- Pool ----

Pool::Pool(std::shared_ptr<driver::Driver> driver, std::string connectionText)
    : driver_(std::move(driver)), connectionText_(std::move(connectionText)) {}

Pool::~Pool() { (void)Close(); }  // a destructor has no one to report to

Result<std::shared_ptr<Pool>> Pool::Open(std::string_view driverName, std::string connectionText) {
  std::shared_ptr<driver::Driver> driver = FindDriver(driverName);
  if (driver == nullptr) return Error(fmt::format("sql: unknown driver \"{}\"", driverName));
  Status checked = driver->CheckConnectionText(connectionText);
  if (!checked) return checked.error();
  return std::shared_ptr<Pool>(new Pool(std::move(driver), std::move(connectionText)));
}

Status Pool::Ping() {
  return withRetries<Status>([&](bool alwaysNew) -> Status {
    auto conn = acquire(alwaysNew ? Strategy::kAlwaysNew : Strategy::kCachedOrNew);
    if (!conn) return conn.error();
    Status answered = (*conn)->Ping();
    release(std::move(*conn), usableAfter(answered));
    return answered;
  });
}

template <class R, class Run>
R Pool::onConnection(Run&& run) {
  return withRetries<R>([&](bool alwaysNew) -> R {
    auto conn = acquire(alwaysNew ? Strategy::kAlwaysNew : Strategy::kCachedOrNew);
    if (!conn) return conn.error();
    bool usable = true;
    R result = run(**conn, usable);
    release(std::move(*conn), usable);
    return result;
  });
}

Result<ExecResult> Pool::Exec(std::string_view query, const std::vector<Value>& values) {
  return onConnection<Result<ExecResult>>([&](driver::Conn& conn, bool& usable) {
    return execOn(conn, times_.get(), query, values, usable);
  });
}

// A statement run by ExecAsync. It holds its connection until the outcome is known; dropped
// before that (its executor stopped), it gives the connection back to be closed.
struct Pool::PendingExec {
  std::shared_ptr<Pool> pool;
  std::unique_ptr<driver::Conn> conn;
  std::string query;
  std::vector<Value> values;
  ExecDone done;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  ~PendingExec() {
    if (conn != nullptr) pool->release(std::move(conn), false);
  }
  void Release(bool keep) { pool->release(std::move(conn), keep); }
  // Runs the statement the ordinary way, on a thread that may block.
  static void RunBlocking(std::shared_ptr<PendingExec> pending,
                          const boost::asio::any_io_executor& blocking) {
    boost::asio::post(blocking, [pending = std::move(pending)] {
      auto finish = std::move(pending->done);
      finish(pending->pool->Exec(pending->query, pending->values));
    });
  }
};

void Pool::ExecAsync(const utils::Executors& executors, std::string query,
                     std::vector<Value> values, ExecDone done) {
  auto pending = std::make_shared<PendingExec>();
  pending->pool = shared_from_this();
  pending->conn = takeIdle();
  pending->query = std::move(query);
  pending->values = std::move(values);
  pending->done = std::move(done);
  if (pending->conn != nullptr) {
    const bool started = pending->conn->StartExec(
        executors.io, pending->query, pending->values,
        [pending, blocking = executors.blocking](Result<ExecResult> outcome) {
          if (pending->pool->times_ != nullptr) {
            pending->pool->times_->Record(std::chrono::steady_clock::now() - pending->started);
          }
          pending->Release(usableAfter(outcome));
          // The statement did not run: a broken connection goes the ordinary way, with its
          // tries on other connections.
          if (!outcome && IsBadConn(outcome.error())) {
            PendingExec::RunBlocking(pending, blocking);
            return;
          }
          auto finish = std::move(pending->done);
          finish(std::move(outcome));
        });
    if (started) return;
    pending->Release(true);  // nothing was sent: it goes back idle, or is dropped when broken
  }
  PendingExec::RunBlocking(std::move(pending), executors.blocking);
}

Result<Rows> Pool::Query(std::string_view query, const std::vector<Value>& values) {
  return withRetries<Result<Rows>>([&](bool alwaysNew) {
    return queryOnce(alwaysNew ? Strategy::kAlwaysNew : Strategy::kCachedOrNew, query, values);
  });
}

Result<Rows> Pool::queryOnce(Strategy strategy, std::string_view query,
                             const std::vector<Value>& values) {
  auto conn = acquire(strategy);
  if (!conn) return conn.error();
  observe::StatementTimer timer(times_.get());
  auto stmt = (*conn)->Prepare(query);
  if (!stmt) {
    release(std::move(*conn), usableAfter(stmt));
    return stmt.error();
  }
  auto rows = (*stmt)->Query(values);
  if (!rows) {
    Status stmtClosed = (*stmt)->Close();
    release(std::move(*conn), stmtClosed.has_value() && usableAfter(rows));
    return rows.error();
  }
  return Rows(std::make_unique<Rows::Lease>(
      Rows::Lease{shared_from_this(), std::move(*conn), std::move(*stmt), std::move(*rows)}));
}

Result<Row> Pool::QueryRow(std::string_view query, const std::vector<Value>& values) {
  return onConnection<Result<Row>>([&](driver::Conn& conn, bool& usable) {
    return queryRowOn(conn, times_.get(), query, values, usable);
  });
}

Result<Tx> Pool::Begin() {
  return withRetries<Result<Tx>>([&](bool alwaysNew) -> Result<Tx> {
    auto conn = acquire(alwaysNew ? Strategy::kAlwaysNew : Strategy::kCachedOrNew);
    if (!conn) return conn.error();
    auto tx = (*conn)->Begin();
    if (!tx) {
      release(std::move(*conn), usableAfter(tx));
      return tx.error();
    }
    return Tx(std::make_unique<Tx::Lease>(
        Tx::Lease{shared_from_this(), std::move(*conn), std::move(*tx), true}));
  });
}

void Pool::SetMaxOpenConns(int n) {
  setLimits([n](int& maxOpen, int& /*maxIdle*/) { maxOpen = std::max(n, 0); });
}

void Pool::SetMaxIdleConns(int n) {
  setLimits([n](int& /*maxOpen*/, int& maxIdle) { maxIdle = std::max(n, 0); });
}

void Pool::SetMaxIdleTime(std::chrono::milliseconds idle) {
  const std::lock_guard lock(mu_);
  maxIdleTime_ = std::max(idle, std::chrono::milliseconds(0));
}

void Pool::SetBudget(std::shared_ptr<ConnectionBudget> budget, std::string member) {
  budget_ = std::move(budget);
  member_ = std::move(member);
  if (budget_ != nullptr) budget_->Enrol(shared_from_this(), member_);
}

void Pool::setLimits(const std::function<void(int& maxOpen, int& maxIdle)>& change) {
  std::vector<std::unique_ptr<driver::Conn>> surplus;
  {
    const std::lock_guard lock(mu_);
    change(maxOpen_, maxIdle_);
    if (maxOpen_ > 0 && maxIdle_ > maxOpen_) maxIdle_ = maxOpen_;
    while (static_cast<int>(idle_.size()) > maxIdle_) {
      surplus.push_back(std::move(idle_.front().conn));  // the oldest go first
      idle_.erase(idle_.begin());
      --open_;
    }
  }
  closeDropped(std::move(surplus));
}

bool Pool::CloseOldestIdle() {
  std::vector<std::unique_ptr<driver::Conn>> oldest;
  {
    const std::lock_guard lock(mu_);
    if (idle_.empty()) return false;
    oldest.push_back(std::move(idle_.front().conn));
    idle_.erase(idle_.begin());
    --open_;
  }
  closeDropped(std::move(oldest));
  return true;
}

void Pool::CloseExpiredIdle(std::chrono::steady_clock::time_point now) {
  std::vector<std::unique_ptr<driver::Conn>> expired;
  {
    const std::lock_guard lock(mu_);
    if (maxIdleTime_.count() == 0) return;
    const auto cutoff = now - maxIdleTime_;
    // The oldest come first: they went idle in that order.
    while (!idle_.empty() && idle_.front().since < cutoff) {
      expired.push_back(std::move(idle_.front().conn));
      idle_.erase(idle_.begin());
      --open_;
    }
  }
  closeDropped(std::move(expired));
}

void Pool::closeDropped(std::vector<std::unique_ptr<driver::Conn>> dropped) {
  if (dropped.empty()) return;
  changed_.notify_all();
  for (auto& conn : dropped) (void)conn->Close();  // given up anyway: no one to report to
  if (budget_ != nullptr) budget_->Give(member_, static_cast<int>(dropped.size()));
}

void Pool::noteRefusal(const Error& error) {
  if (!IsConnectionLimit(error)) return;
  const std::lock_guard lock(mu_);
  refusal_ = error.message();
}

Result<std::unique_ptr<driver::Conn>> Pool::openNew() {
  const auto giveUpPlace = [this] {
    {
      const std::lock_guard lock(mu_);
      --open_;
    }
    changed_.notify_all();
  };
  if (budget_ != nullptr) {
    budget_->SweepIdle();
    if (Status place = budget_->Take(member_); !place) {
      giveUpPlace();
      noteRefusal(place.error());
      return place.error();
    }
  }
  Result<std::unique_ptr<driver::Conn>> opened = driver_->Open(connectionText_);
  if (!opened) {
    giveUpPlace();
    if (budget_ != nullptr) budget_->Give(member_);
    noteRefusal(opened.error());
    return opened;
  }
  if (budget_ != nullptr) {
    const std::lock_guard lock(mu_);
    refusal_.clear();
  }
  return opened;
}

Status Pool::Close() {
  std::vector<IdleConn> idle;
  {
    const std::lock_guard lock(mu_);
    if (closed_) return {};
    closed_ = true;
    idle.swap(idle_);
    open_ -= static_cast<int>(idle.size());
  }
  changed_.notify_all();
  Status first;
  for (auto& entry : idle) {
    Status closed = entry.conn->Close();
    if (!closed && first.has_value()) first = closed;
  }
  if (budget_ != nullptr) budget_->Give(member_, static_cast<int>(idle.size()));
  return first;
}

PoolStats Pool::Stats() const {
  const std::lock_guard lock(mu_);
  const int idle = static_cast<int>(idle_.size());
  return PoolStats{open_, idle, open_ - idle, maxOpen_, maxIdle_, refusal_};
}

Result<std::unique_ptr<driver::Conn>> Pool::acquire(Strategy strategy) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (closed_) return ErrPoolClosed();
    if (strategy == Strategy::kCachedOrNew && !idle_.empty()) {
      std::unique_ptr<driver::Conn> conn = std::move(idle_.back().conn);
      idle_.pop_back();
      return conn;
    }
    if (maxOpen_ == 0 || open_ < maxOpen_) {
      ++open_;  // the place is taken before connecting, outside the lock
      lock.unlock();
      return openNew();
    }
    if (strategy == Strategy::kAlwaysNew && !idle_.empty()) {
      // At the limit, a brand-new connection takes the place of the oldest idle one.
      std::vector<std::unique_ptr<driver::Conn>> oldest;
      oldest.push_back(std::move(idle_.front().conn));
      idle_.erase(idle_.begin());
      --open_;
      lock.unlock();
      closeDropped(std::move(oldest));
      lock.lock();
      continue;
    }
    changed_.wait(lock);
  }
}

std::unique_ptr<driver::Conn> Pool::takeIdle() {
  const std::lock_guard lock(mu_);
  if (closed_ || idle_.empty()) return nullptr;
  std::unique_ptr<driver::Conn> conn = std::move(idle_.back().conn);
  idle_.pop_back();
  return conn;
}

void Pool::release(std::unique_ptr<driver::Conn> conn, bool keep) {
  keep = keep && conn->IsValid();
  std::vector<std::unique_ptr<driver::Conn>> dropped;
  {
    const std::lock_guard lock(mu_);
    if (keep && !closed_ && static_cast<int>(idle_.size()) < maxIdle_ &&
        (maxOpen_ == 0 || open_ <= maxOpen_)) {
      idle_.push_back(IdleConn{std::move(conn), std::chrono::steady_clock::now()});
    } else {
      --open_;
      dropped.push_back(std::move(conn));
    }
  }
  changed_.notify_all();
  if (budget_ == nullptr) {
    for (auto& c : dropped) (void)c->Close();  // dropped: its error has no one to go to
    return;
  }
  if (dropped.empty()) budget_->ConnectionIdled();
  closeDropped(std::move(dropped));
  budget_->SweepIdle();
}

}  // namespace qivo::sql

/*
 * Opens MySQL connections for the SQL layer and hands out statements and transactions on them.
 * Registering puts a driver under "mysql"; opening one parses the connection text, sets the client
 * options, connects and wraps the result in a connection object. That object, its statements and
 * its transactions share one Link, which holds the client handle and the flags for a broken link
 * and an open transaction. Work on a connection starts with a check that the link is still usable,
 * so a dead one is reported before anything is sent.
 */
#include "sql/mysql/driver.hpp"

#include <mysql.h>

#include <memory>
#include <mutex>

#include "platform/socket_check.hpp"
#include "platform/socket_wait.hpp"
#include "sql/driver.hpp"
#include "sql/mysql/connection_text.hpp"
#include "sql/mysql/link.hpp"
#include "sql/mysql/nonblocking_exec.hpp"
#include "sql/mysql/statement.hpp"
#include "sql/mysql/time_limits.hpp"

namespace qivo::mysql {
namespace {

using utils::Error;
using utils::Result;
using utils::Status;

class Tx final : public sql::driver::Tx {
 public:
  explicit Tx(std::shared_ptr<Link> link) : link_(std::move(link)) {}
  ~Tx() override {
    if (!done_) (void)Rollback();  // a transaction nobody ended is not kept
  }

  [[nodiscard]] Status Commit() override { return end(mysql_commit); }
  [[nodiscard]] Status Rollback() override { return end(mysql_rollback); }

 private:
  // Shared by commit and rollback, whose client calls both answer non-zero on failure.
  template <class Finish>
  Status end(Finish finish) {
    if (done_) return Error("mysql: la transaccion ya termino");
    // Set before the server is asked, so a commit that fails is not followed by a rollback from
    // the destructor, and a second call gets an error.
    done_ = true;
    link_->inTransaction = false;
    if (link_->mysql == nullptr) return Error("mysql: la conexion ya esta cerrada");
    // The running stage matters here: if the answer to a commit is lost, the server may have
    // committed, so that is reported as a database error and not as a signal to retry.
    if (finish(link_->mysql) != 0) return LinkError(*link_, Stage::kRunning);
    return {};
  }

  std::shared_ptr<Link> link_;
  bool done_ = false;
};

class Conn final : public sql::driver::Conn {
 public:
  explicit Conn(std::shared_ptr<Link> link) : link_(std::move(link)) {}

  [[nodiscard]] Result<std::unique_ptr<sql::driver::Stmt>> Prepare(
      std::string_view query) override {
    if (auto alive = checkAlive(); !alive) return alive.error();
    auto stmt = Stmt::Prepare(link_, query);
    if (!stmt) return stmt.error();
    return std::unique_ptr<sql::driver::Stmt>(std::move(*stmt));
  }

  [[nodiscard]] Result<std::unique_ptr<sql::driver::Tx>> Begin() override {
    if (auto alive = checkAlive(); !alive) return alive.error();
    // The length is passed explicitly: 5 + 1 + 11 = 17 bytes. A link lost here has done no work
    // yet, hence the stage that allows another connection to be tried.
    if (mysql_real_query(link_->mysql, "START TRANSACTION", 17) != 0) {
      return LinkError(*link_, Stage::kBeforeRun);
    }
    // Set only once the server accepted; while it is set, Stmt::Exec leaves out its own commit on
    // a connection without autocommit.
    link_->inTransaction = true;
    return std::unique_ptr<sql::driver::Tx>(std::make_unique<Tx>(link_));
  }

  [[nodiscard]] Status Ping() override {
    if (auto alive = checkAlive(); !alive) return alive;
    if (mysql_ping(link_->mysql) != 0) return LinkError(*link_, Stage::kBeforeRun);
    return {};
  }

  // False means nothing was sent and `done` will not be called. A dead link also ends here,
  // already marked broken by the check.
  [[nodiscard]] bool StartExec(const boost::asio::any_io_executor& io, std::string_view query,
                               const std::vector<sql::Value>& values, ExecDone done) override {
    if (!platform::SocketWait::kAvailable) return false;
    if (auto alive = checkAlive(); !alive) return false;
    return mysql::StartExec(link_, io, query, values, std::move(done));
  }

  [[nodiscard]] bool IsValid() const override { return !link_->broken; }

  [[nodiscard]] Status Close() override {
    if (link_->mysql == nullptr) return Error("mysql: la conexion ya esta cerrada");
    link_->Close();
    return {};
  }

 private:
  // A connection that sat idle while the server restarted or killed it has its socket closed
  // or an error waiting on it; nothing was sent yet, so the pool may try another connection.
  Status checkAlive() {
    if (link_->mysql == nullptr) return Error("mysql: la conexion ya esta cerrada");
    // Between statements the server owes no answer, so readable input can only be a notice or the
    // end of the stream. A link already marked broken skips the socket test.
    if (!link_->broken && !platform::SocketHasPendingInputOrClosed(
                              static_cast<std::uintptr_t>(mysql_get_socket(link_->mysql)))) {
      return {};
    }
    link_->broken = true;
    return sql::ErrBadConn();
  }

  // Shared with statements, rows and transactions, so the Link outlives this object while one of
  // them remains.
  std::shared_ptr<Link> link_;
};

class Driver final : public sql::driver::Driver {
 public:
  [[nodiscard]] Status CheckConnectionText(std::string_view connectionText) override {
    auto parsed = ParseConnectionText(connectionText);
    if (!parsed) return parsed.error();
    return {};
  }

  [[nodiscard]] Result<std::unique_ptr<sql::driver::Conn>> Open(
      const std::string& connectionText) override {
    auto config = ParseConnectionText(connectionText);
    if (!config) return config.error();
    // Owned from the start, so each early return below closes the client handle through the Link's
    // destructor, after the error was read from it.
    auto link = std::make_shared<Link>();
    link->mysql = mysql_init(nullptr);
    if (link->mysql == nullptr) return Error("mysql: sin memoria para una conexion");
    // Always TCP: to the client library the name "localhost" would mean a local socket file.
    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_options(link->mysql, MYSQL_OPT_PROTOCOL, &protocol);
    OpensNonBlocking(link->mysql);
    // A server that hangs ends a call with an error in time instead of holding it for good. The
    // non-blocking statements keep their own deadline (nonblocking_exec.cpp).
    const TimeLimits& limits = MySqlTimeLimits();
    const auto connectSeconds = static_cast<unsigned>(limits.connect.count());
    // Zero in the connection text means unset: 30 there gives 30 seconds, 0 gives the general read
    // limit.
    const auto readSeconds =
        config->readTimeout != 0 ? config->readTimeout : static_cast<unsigned>(limits.read.count());
    const auto writeSeconds = static_cast<unsigned>(limits.write.count());
    mysql_options(link->mysql, MYSQL_OPT_CONNECT_TIMEOUT, &connectSeconds);
    mysql_options(link->mysql, MYSQL_OPT_READ_TIMEOUT, &readSeconds);
    mysql_options(link->mysql, MYSQL_OPT_WRITE_TIMEOUT, &writeSeconds);
    if (!config->charset.empty()) {
      mysql_options(link->mysql, MYSQL_SET_CHARSET_NAME, config->charset.c_str());
    }
    // A null name connects without choosing a default database.
    const char* database = config->database.empty() ? nullptr : config->database.c_str();
    if (mysql_real_connect(link->mysql, config->host.c_str(), config->user.c_str(),
                           config->password.c_str(), database, config->port, nullptr,
                           0) == nullptr) {
      // Connecting never runs a statement, but the server's own reason (refused, unknown
      // database, wrong password) is what a caller needs to see.
      return ConnectError(link->mysql);
    }
    if (!config->autocommit) {
      if (mysql_autocommit(link->mysql, 0) != 0) return ConnectError(link->mysql);
      // From here on each statement outside a transaction needs its own commit, or its changes
      // would be rolled back on disconnect.
      link->commitsEachExec = true;
    }
    return std::unique_ptr<sql::driver::Conn>(std::make_unique<Conn>(std::move(link)));
  }
};

}  // namespace

Status Register() {
  static const Status outcome = []() -> Status {
    if (mysql_library_init(0, nullptr, nullptr) != 0) {
      return Error("mysql: no se pudo iniciar la biblioteca cliente");
    }
    // Reached only when the library started, so no driver is registered that could not connect.
    return sql::RegisterDriver("mysql", std::make_shared<Driver>());
  }();
  return outcome;
}

}  // namespace qivo::mysql

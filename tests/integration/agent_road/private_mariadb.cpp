#include "private_mariadb.hpp"

#include <gtest/gtest.h>

#include "sql/mysql/db_mysql.hpp"
#include "sql/mysql/driver.hpp"
#include "sql/value.hpp"

namespace qivo::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

PrivateMariaDb::PrivateMariaDb(int maxConnections) : maxConnections_(maxConnections) {
  // The script installs the data folder and the test account; the server it leaves running is
  // stopped and run again below as a child of this process.
  if (!RunMariaDbScript("start", folder_.path()) || !RunMariaDbScript("stop", folder_.path())) {
    throw std::runtime_error("scripts/test-mariadb.sh failed");
  }
  server_ = ReadMariaDbSettings(folder_.path() / "env");
  Start();
}

PrivateMariaDb::~PrivateMariaDb() { Kill(); }

void PrivateMariaDb::Start() {
  ASSERT_TRUE(mysql::Register());  // the checks below open pools of the mysql driver
  const fs::path dir = folder_.path();
  // The script execs the server, so the child is mariadbd itself and a signal reaches it.
  process_ = std::make_unique<ChildProcess>(
      "/bin/bash",
      std::vector<std::string>{MariaDbScript().string(), "exec", dir.string(), server_.port,
                               "--innodb-buffer-pool-size=64M",
                               "--innodb-flush-log-at-trx-commit=2",
                               "--max-connections=" + std::to_string(maxConnections_)},
      dir, dir / "server.log");
  // Ready once the server on the port is this one: a port given up for a restart can be taken
  // meanwhile by another test's server, which would answer to the same account.
  const std::string ours = fs::weakly_canonical(dir / "data").string() + "/";
  std::string answering;
  const bool ready = WaitUntil(
      [&] {
        auto pool = sql::Pool::Open("mysql", server_.user + ":" + server_.password + "@tcp(" +
                                                 server_.host + ":" + server_.port + ")/");
        if (!pool) return false;
        auto row = (*pool)->QueryRow("SELECT @@datadir");
        if (!row || row->size() != 1) return false;
        auto datadir = sql::AsString(row->front());
        answering = datadir ? *datadir : "";
        return answering == ours;
      },
      30s);
  ASSERT_TRUE(ready) << "the private MariaDB server did not start on port " << server_.port
                     << (answering.empty() ? "" : "; the server there keeps " + answering);
}

void PrivateMariaDb::Pause() {
  process_->Signal(SIGSTOP);
  ASSERT_TRUE(StopsSoon(process_->pid())) << "the private MariaDB server did not stop";
}

void PrivateMariaDb::Resume() { process_->Signal(SIGCONT); }

void PrivateMariaDb::Kill() {
  if (process_ == nullptr) return;
  process_->Signal(SIGKILL);
  process_->Signal(SIGCONT);  // a paused server ends too
  (void)process_->WaitFor(10s);
  process_.reset();
}

}  // namespace qivo::testing

#include "sql/mysql/nonblocking_exec.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <optional>

#include "platform/socket_wait.hpp"
#include "sql/mysql/statement.hpp"
#include "sql/mysql/time_limits.hpp"

namespace qivo::mysql {
namespace {

using platform::SocketWait;

// One statement on its way: sent, then continued each time the socket is ready, until the client
// library has the server's answer.
class Run : public std::enable_shared_from_this<Run> {
 public:
  Run(std::shared_ptr<Link> link, std::shared_ptr<PreparedHandle> handle,
      const boost::asio::any_io_executor& io, const std::vector<sql::Value>& values,
      sql::driver::Conn::ExecDone done)
      : link_(std::move(link)),
        handle_(std::move(handle)),
        io_(io),
        wait_(SocketWait::Make(io, mysql_get_socket(link_->mysql))),
        deadline_(io),
        parameters_(values),
        done_(std::move(done)) {}

  ~Run() {
    // Dropped with its executor before the answer came: the link is in the middle of a command
    // and cannot take another.
    if (done_) link_->broken = link_->abandoned = true;
    if (handle_) handle_->inUse = false;
  }

  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Binds the values and sends the statement. Its ending always runs on the executor, after the
  // caller has returned, also when the outcome is known at once (the values did not fit the
  // statement, or the answer was already there).
  void Start(const std::vector<sql::Value>& values) {
    startDeadline();
    if (auto bound = BindValues(*link_, handle_->stmt, values, parameters_); !bound) {
      boost::asio::post(io_, [self = shared_from_this(), error = bound.error()]() mutable {
        self->Finish(std::move(error));
      });
      return;
    }
    const int waitingFor = mysql_stmt_execute_start(&failed_, handle_->stmt);
    if (waitingFor == 0) {
      boost::asio::post(io_, [self = shared_from_this()] {
        if (self->done_) self->Continue(0);
      });
      return;
    }
    Continue(waitingFor);
  }

 private:
  // A server that takes longer than the limit (it hangs) ends the statement with an error; the
  // link is abandoned, since its answer may still come.
  void startDeadline() {
    const std::chrono::seconds limit = MySqlTimeLimits().insert;
    deadline_.expires_after(limit);
    deadline_.async_wait([self = shared_from_this(), limit](const boost::system::error_code& ec) {
      if (ec || !self->done_) return;
      self->link_->broken = true;
      self->link_->abandoned = true;
      self->Finish(sql::ErrNoAnswer(limit));
    });
  }

  // Ends the run once: after its deadline, a late ending finds nothing left to do.
  void Finish(utils::Result<sql::ExecResult> outcome) {
    if (!done_) return;
    deadline_.cancel();
    handle_->inUse = false;
    handle_.reset();
    wait_.reset();  // the socket is let go before the link serves anyone else
    auto done = std::move(done_);
    done_ = nullptr;
    done(std::move(outcome));
  }

  void Continue(int waitingFor) {
    if (waitingFor == 0) {
      if (failed_ != 0) {
        Finish(StmtError(*link_, handle_->stmt, Stage::kRunning));
        return;
      }
      auto outcome = ExecOutcome(*link_, handle_->stmt);
      if (!outcome || !link_->commitsEachExec) {
        Finish(std::move(outcome));
        return;
      }
      executed_ = std::move(*outcome);
      ContinueCommit(mysql_commit_start(&commitFailed_, link_->mysql));
      return;
    }
    awaitSocket(waitingFor, [](Run& run, int ready) {
      run.Continue(mysql_stmt_execute_cont(&run.failed_, run.handle_->stmt, ready));
    });
  }

  // The commit after the statement, on a connection without autocommit.
  void ContinueCommit(int waitingFor) {
    if (waitingFor == 0) {
      if (commitFailed_ != 0) {
        Finish(LinkError(*link_, Stage::kRunning));
      } else {
        Finish(std::move(*executed_));
      }
      return;
    }
    awaitSocket(waitingFor, [](Run& run, int ready) {
      run.ContinueCommit(mysql_commit_cont(&run.commitFailed_, run.link_->mysql, ready));
    });
  }

  // The library waits for one thing at a time: to go on writing a long request, or to read. Once
  // the socket is ready, `step` continues the library's call with what it waited for.
  void awaitSocket(int waitingFor, void (*step)(Run&, int ready)) {
    const bool writing = (waitingFor & MYSQL_WAIT_WRITE) != 0;
    wait_->Await(writing ? SocketWait::For::kWriting : SocketWait::For::kReading,
                 [self = shared_from_this(), writing, step] {
                   if (!self->done_) return;  // ended by its deadline: the wait was cut off
                   step(*self, writing ? MYSQL_WAIT_WRITE : MYSQL_WAIT_READ);
                 });
  }

  std::shared_ptr<Link> link_;
  std::shared_ptr<PreparedHandle> handle_;
  boost::asio::any_io_executor io_;
  std::unique_ptr<SocketWait> wait_;
  boost::asio::steady_timer deadline_;
  Parameters parameters_;
  sql::driver::Conn::ExecDone done_;  // empty once called
  int failed_ = 0;                    // what the library's call answered: 0 or an error
  my_bool commitFailed_ = 0;
  std::optional<sql::ExecResult> executed_;  // the statement's outcome while its commit runs
};

}  // namespace

bool StartExec(const std::shared_ptr<Link>& link, const boost::asio::any_io_executor& io,
               std::string_view query, const std::vector<sql::Value>& values,
               sql::driver::Conn::ExecDone done) {
  if (!SocketWait::kAvailable) return false;
  auto handle = link->TakeKept(query);
  if (handle == nullptr) return false;
  std::make_shared<Run>(link, std::move(handle), io, values, std::move(done))->Start(values);
  return true;
}

void OpensNonBlocking(MYSQL* mysql) {
  if (SocketWait::kAvailable) mysql_options(mysql, MYSQL_OPT_NONBLOCK, nullptr);
}

}  // namespace qivo::mysql

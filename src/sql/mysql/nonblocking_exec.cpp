#include "sql/mysql/nonblocking_exec.hpp"

#include <boost/asio/post.hpp>

#include "platform/socket_wait.hpp"
#include "sql/mysql/statement.hpp"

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
        parameters_(values),
        done_(std::move(done)) {}

  ~Run() {
    // Dropped with its executor before the answer came: the link is in the middle of a command
    // and cannot take another.
    if (done_) link_->broken = true;
    if (handle_) handle_->inUse = false;
  }

  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Binds the values and sends the statement. Its ending always runs on the executor, after the
  // caller has returned, also when the outcome is known at once (the values did not fit the
  // statement, or the answer was already there).
  void Start(const std::vector<sql::Value>& values) {
    if (auto bound = BindValues(*link_, handle_->stmt, values, parameters_); !bound) {
      boost::asio::post(io_, [self = shared_from_this(), error = bound.error()]() mutable {
        self->Finish(std::move(error));
      });
      return;
    }
    const int waitingFor = mysql_stmt_execute_start(&failed_, handle_->stmt);
    if (waitingFor == 0) {
      boost::asio::post(io_, [self = shared_from_this()] { self->Continue(0); });
      return;
    }
    Continue(waitingFor);
  }

 private:
  void Finish(utils::Result<sql::ExecResult> outcome) {
    handle_->inUse = false;
    handle_.reset();
    wait_.reset();  // the socket is let go before the link serves anyone else
    auto done = std::move(done_);
    done_ = nullptr;
    done(std::move(outcome));
  }

  void Continue(int waitingFor) {
    if (waitingFor == 0) {
      Finish(failed_ != 0
                 ? utils::Result<sql::ExecResult>(StmtError(*link_, handle_->stmt, Stage::kRunning))
                 : ExecOutcome(*link_, handle_->stmt));
      return;
    }
    // The library waits for one thing at a time: to go on writing a long request, or to read.
    const bool writing = (waitingFor & MYSQL_WAIT_WRITE) != 0;
    wait_->Await(
        writing ? SocketWait::For::kWriting : SocketWait::For::kReading,
        [self = shared_from_this(), writing] {
          self->Continue(mysql_stmt_execute_cont(&self->failed_, self->handle_->stmt,
                                                 writing ? MYSQL_WAIT_WRITE : MYSQL_WAIT_READ));
        });
  }

  std::shared_ptr<Link> link_;
  std::shared_ptr<PreparedHandle> handle_;
  boost::asio::any_io_executor io_;
  std::unique_ptr<SocketWait> wait_;
  Parameters parameters_;
  sql::driver::Conn::ExecDone done_;  // empty once called
  int failed_ = 0;                    // what the library's call answered: 0 or an error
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

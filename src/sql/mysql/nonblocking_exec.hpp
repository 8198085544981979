#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <string_view>
#include <vector>

#include "sql/driver.hpp"
#include "sql/mysql/link.hpp"

namespace qivo::mysql {

// Runs the statement `query`, kept prepared on `link`, with the client library's non-blocking
// calls: it is sent at once, and the answer is read on `io`'s thread when the link's socket says
// it has come. False, with nothing sent, where the system has no such waits or the statement is
// not kept on the link (see sql::driver::Conn::StartExec). The link must have been opened in
// non-blocking mode (OpensNonBlocking).
[[nodiscard]] bool StartExec(const std::shared_ptr<Link>& link,
                             const boost::asio::any_io_executor& io, std::string_view query,
                             const std::vector<sql::Value>& values,
                             sql::driver::Conn::ExecDone done);

// Readies a connection not yet opened for StartExec, where the system allows it. Blocking calls
// on it work as before.
void OpensNonBlocking(MYSQL* mysql);

}  // namespace qivo::mysql

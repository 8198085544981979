#include "sql/mysql/link.hpp"

#include <errmsg.h>
#include <fmt/format.h>
#include <mysqld_error.h>

#include <algorithm>

#include "platform/socket_check.hpp"
#include "sql/driver.hpp"

namespace qivo::mysql {
namespace {

// MariaDB's "Connection was killed" (also sent when the server shuts down).
constexpr unsigned kConnectionKilled = 1927;

// The link itself failed: the connection cannot be used again.
bool linkFailed(unsigned code) {
  switch (code) {
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case CR_COMMANDS_OUT_OF_SYNC:
    case CR_ERR_NET_READ:
    case CR_ERR_NET_WRITE:
    case ER_SERVER_SHUTDOWN:
    case kConnectionKilled:
      return true;
    default:
      return false;
  }
}

// Only a request that never reached the server may be sent again on another connection: the
// client reports a failed write as "server gone", a failed read as "lost" (after the server may
// have done the work). Before the statement runs, any link failure is safe to retry.
bool safeToRetry(unsigned code, Stage stage) {
  if (stage == Stage::kBeforeRun) return linkFailed(code) && code != CR_COMMANDS_OUT_OF_SYNC;
  return code == CR_SERVER_GONE_ERROR;
}

utils::Error classify(Link& link, unsigned code, const char* state, const char* message,
                      Stage stage) {
  if (linkFailed(code)) link.broken = true;
  if (safeToRetry(code, stage)) return sql::ErrBadConn();
  const utils::Error error = FormatError(code, state, message);
  if (linkFailed(code)) {
    return utils::Error(utils::ErrorKind::kDatabaseDown, error.message(), error.code());
  }
  return error;
}

}  // namespace

Link::~Link() { Close(); }

void Link::Close() {
  // The client library would read what is left of the abandoned answer: with the socket shut
  // down those reads fail at once.
  if (abandoned && mysql != nullptr) {
    platform::ShutDownSocket(static_cast<std::uintptr_t>(mysql_get_socket(mysql)));
  }
  kept.clear();  // statements first, while the connection can still free them on the server
  if (mysql != nullptr) mysql_close(mysql);
  mysql = nullptr;
}

std::shared_ptr<PreparedHandle> Link::TakeKept(std::string_view query) {
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if ((*it)->query != query || (*it)->inUse || (*it)->rowsOpen) continue;
    std::shared_ptr<PreparedHandle> handle = *it;
    kept.splice(kept.begin(), kept, it);
    handle->inUse = true;
    return handle;
  }
  return nullptr;
}

void Link::Forget(const PreparedHandle* handle) {
  kept.remove_if([handle](const auto& h) { return h.get() == handle; });
}

void Link::Keep(std::shared_ptr<PreparedHandle> handle) {
  kept.push_front(std::move(handle));
  while (kept.size() > kKeptStatements) {
    const auto unused = std::find_if(kept.rbegin(), kept.rend(),
                                     [](const auto& h) { return !h->inUse && !h->rowsOpen; });
    if (unused == kept.rend()) break;
    kept.erase(std::next(unused).base());
  }
}

utils::Error ConnectError(MYSQL* mysql) {
  const unsigned code = mysql_errno(mysql);
  const utils::Error error = FormatError(code, mysql_sqlstate(mysql), mysql_error(mysql));
  // The server has no room for one more connection (of anyone, or of this account): a passing
  // state, to be tried again later, never a fault of the work that needed the connection.
  if (code == ER_CON_COUNT_ERROR || code == ER_TOO_MANY_USER_CONNECTIONS) {
    return utils::Error(utils::ErrorKind::kTooManyConns, error.message(), error.code());
  }
  // Client errors (2000 to 2999) mean the server was not reached or did not answer; the
  // server's own refusals (a wrong password, an unknown database) are errors of another kind.
  if (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) {
    return utils::Error(utils::ErrorKind::kDatabaseDown, error.message(), error.code());
  }
  return error;
}

utils::Error FormatError(unsigned code, const char* sqlState, const char* message) {
  const std::string state = sqlState != nullptr ? sqlState : "";
  return {utils::ErrorKind::kOther,
          fmt::format("Error {} ({}): {}", code, state, message != nullptr ? message : ""),
          utils::StoreCode{state, static_cast<long>(code)}};
}

bool IsDuplicateEntry(const utils::Error& error) { return error.code().native == ER_DUP_ENTRY; }

utils::Error LinkError(Link& link, Stage stage) {
  return classify(link, mysql_errno(link.mysql), mysql_sqlstate(link.mysql),
                  mysql_error(link.mysql), stage);
}

utils::Error StmtError(Link& link, MYSQL_STMT* stmt, Stage stage) {
  return classify(link, mysql_stmt_errno(stmt), mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt),
                  stage);
}

}  // namespace qivo::mysql

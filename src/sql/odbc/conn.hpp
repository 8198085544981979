#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "base/odbc_headers.hpp"
#include "sql/driver.hpp"
#include "sql/odbc/handle.hpp"
#include "utils/error.hpp"

namespace qivo::odbc {

// What a connection shares with the statements and the transaction made on it.
struct ConnState {
  SQLHDBC h = SQL_NULL_HANDLE;   // null after Close
  bool tx = false;               // a transaction is open
  std::atomic<bool> bad{false};  // unusable: Prepare and Begin refuse it
  // The connection text named the Visual FoxPro driver, whose parameter binding rules then
  // apply to every statement of this connection.
  bool VFPflag = false;

  // NewError, and the connection marked bad when that is the bad-connection signal.
  [[nodiscard]] utils::Error newError(std::string_view apiName, Handle handle);
};

// The name in a connection text that switches the FoxPro binding rules on (exact case).
inline constexpr std::string_view kFoxProDriverName = "{Microsoft Visual FoxPro Driver}";

// One ODBC connection, in autocommit mode except inside a transaction.
class Conn final : public sql::driver::Conn {
 public:
  // Connects with the connection text (SQLDriverConnectW, no prompt) on the environment.
  [[nodiscard]] static utils::Result<std::unique_ptr<Conn>> Open(SQLHENV env,
                                                                 const std::string& text);
  ~Conn() override;

  [[nodiscard]] utils::Result<std::unique_ptr<sql::driver::Stmt>> Prepare(
      std::string_view query) override;
  [[nodiscard]] utils::Result<std::unique_ptr<sql::driver::Tx>> Begin() override;
  [[nodiscard]] bool IsValid() const override { return !state_->bad; }
  // Rolls back an open transaction (its error is ignored), disconnects and frees the handle.
  [[nodiscard]] utils::Status Close() override;

 private:
  explicit Conn(std::shared_ptr<ConnState> state) : state_(std::move(state)) {}

  std::shared_ptr<ConnState> state_;
};

// The transaction of a connection; it ends with Commit or Rollback.
class Tx final : public sql::driver::Tx {
 public:
  explicit Tx(std::shared_ptr<ConnState> conn) : c_(std::move(conn)) {}
  [[nodiscard]] utils::Status Commit() override;
  [[nodiscard]] utils::Status Rollback() override;

 private:
  std::shared_ptr<ConnState> c_;
};

}  // namespace qivo::odbc

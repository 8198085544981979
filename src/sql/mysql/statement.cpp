#include "sql/mysql/statement.hpp"

#include <errmsg.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <variant>

#include "sql/mysql/parameters.hpp"

namespace qivo::mysql {

namespace {

using utils::Error;
using utils::Result;
using utils::Status;

// The binary character set: such columns are bytes, everything else is text.
constexpr unsigned kBinaryCharset = 63;
// First buffer of a text column; longer values are fetched whole afterwards.
constexpr unsigned long kFirstTextBuffer = 4096;

// The rows of one executed query, read one at a time from the server.
class Rows final : public sql::driver::Rows {
 public:
  // Holds its own share of the handle, so rows can still be read after their Stmt is closed.
  Rows(std::shared_ptr<Link> link, std::shared_ptr<PreparedHandle> handle)
      : link_(std::move(link)), handle_(std::move(handle)) {}

  ~Rows() override { (void)Close(); }

  // Reads the result's columns and binds a buffer for each.
  [[nodiscard]] Status Setup() {
    MYSQL_RES* meta = mysql_stmt_result_metadata(handle_->stmt);
    if (meta == nullptr) return Error("mysql: la sentencia no devuelve filas");
    const unsigned count = mysql_num_fields(meta);
    const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    columns_.resize(count);
    binds_.resize(count);
    names_.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
      names_.emplace_back(fields[i].name, fields[i].name_length);
      Column& c = columns_[i];
      c.kind = kindOf(fields[i]);
      MYSQL_BIND& b = binds_[i];
      std::memset(&b, 0, sizeof b);
      b.is_null = &c.isNull;
      b.length = &c.length;
      b.error = &c.error;
      switch (c.kind) {
        case Kind::kSigned:
        case Kind::kUnsigned:
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &c.integer;
          // The eight bytes land in the signed field either way; read() casts them back for
          // unsigned columns.
          b.is_unsigned = c.kind == Kind::kUnsigned;
          break;
        case Kind::kReal:
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = &c.real;
          break;
        case Kind::kText:
        case Kind::kBytes:
          // The declared length sizes the buffer within limits: 200 gives 200 bytes, 65535 gives
          // 4096, and 0 still gives one byte.
          c.buffer.resize(std::clamp<unsigned long>(fields[i].length, 1, kFirstTextBuffer));
          b.buffer_type = MYSQL_TYPE_STRING;
          b.buffer = c.buffer.data();
          b.buffer_length = static_cast<unsigned long>(c.buffer.size());
          break;
      }
    }
    // Names and kinds were copied out above, so the metadata can go before the first row is read.
    mysql_free_result(meta);
    if (mysql_stmt_bind_result(handle_->stmt, binds_.data()) != 0) {
      return StmtError(*link_, handle_->stmt, Stage::kRunning);
    }
    return {};
  }

  [[nodiscard]] const std::vector<std::string>& Columns() const override { return names_; }

  [[nodiscard]] Result<bool> Next(sql::Row& row) override {
    if (handle_ == nullptr) return Error("mysql: las filas ya estan cerradas");
    const int fetched = mysql_stmt_fetch(handle_->stmt);
    if (fetched == MYSQL_NO_DATA) return false;
    // Truncation is not a failure here: the row has arrived, and read() fetches the rest of a
    // value that was cut.
    if (fetched != 0 && fetched != MYSQL_DATA_TRUNCATED) {
      return StmtError(*link_, handle_->stmt, Stage::kRunning);
    }
    // The caller's row is overwritten in place; if a column fails midway, it holds a mix of new
    // and earlier values.
    row.resize(columns_.size());
    for (unsigned i = 0; i < columns_.size(); ++i) {
      auto value = read(i);
      if (!value) return value.error();
      row[i] = std::move(*value);
    }
    return true;
  }

  [[nodiscard]] Status Close() override {
    if (handle_ == nullptr) return Error("mysql: las filas ya estan cerradas");
    // Rows left unread are skipped, so the connection can take the next statement.
    const bool failed = mysql_stmt_free_result(handle_->stmt) != 0;
    Status status;
    if (failed) status = StmtError(*link_, handle_->stmt, Stage::kRunning);
    // Cleared even when freeing the result failed, and before this share is let go, because a Stmt
    // still holding the handle refuses to run while the flag is set.
    handle_->rowsOpen = false;
    handle_.reset();
    return status;
  }

 private:
  enum class Kind { kSigned, kUnsigned, kReal, kText, kBytes };
  struct Column {
    Kind kind = Kind::kText;
    long long integer = 0;
    double real = 0;
    std::string buffer;
    unsigned long length = 0;
    my_bool isNull = 0;
    my_bool error = 0;
  };

  static Kind kindOf(const MYSQL_FIELD& field) {
    switch (field.type) {
      case MYSQL_TYPE_TINY:
      case MYSQL_TYPE_SHORT:
      case MYSQL_TYPE_INT24:
      case MYSQL_TYPE_LONG:
      case MYSQL_TYPE_LONGLONG:
      case MYSQL_TYPE_YEAR:
        return (field.flags & UNSIGNED_FLAG) != 0 ? Kind::kUnsigned : Kind::kSigned;
      case MYSQL_TYPE_FLOAT:
      case MYSQL_TYPE_DOUBLE:
        return Kind::kReal;
      case MYSQL_TYPE_BIT:
        return Kind::kBytes;
      case MYSQL_TYPE_TINY_BLOB:
      case MYSQL_TYPE_MEDIUM_BLOB:
      case MYSQL_TYPE_LONG_BLOB:
      case MYSQL_TYPE_BLOB:
      case MYSQL_TYPE_STRING:
      case MYSQL_TYPE_VAR_STRING:
      case MYSQL_TYPE_VARCHAR:
      case MYSQL_TYPE_GEOMETRY:
        // BLOB and TEXT columns arrive under the same type codes, so the character set is what
        // tells them apart.
        return field.charsetnr == kBinaryCharset ? Kind::kBytes : Kind::kText;
      default:
        // Decimals keep their exact digits as text; dates and times come as the server writes
        // them ("2019-08-26", "2019-08-26 21:31:00"), since a zero date has no calendar value.
        return Kind::kText;
    }
  }

  // Converts column i of the row fetched last. It must run before the next fetch, which overwrites
  // the buffers.
  [[nodiscard]] Result<sql::Value> read(unsigned i) {
    Column& c = columns_[i];
    if (c.isNull != 0) return sql::Value(sql::Null{});
    switch (c.kind) {
      case Kind::kSigned:
        return sql::Value(static_cast<std::int64_t>(c.integer));
      case Kind::kUnsigned: {
        const auto value = static_cast<unsigned long long>(c.integer);
        // 18446744073709551615 sits in the signed field as -1, is cast back and returned as text;
        // 9223372036854775807 still fits and stays an integer.
        if (value > static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max())) {
          return sql::Value(std::to_string(value));  // beyond a signed 64-bit integer
        }
        return sql::Value(static_cast<std::int64_t>(value));
      }
      case Kind::kReal:
        return sql::Value(c.real);
      case Kind::kText:
      case Kind::kBytes:
        break;
    }
    // The length is that of the whole value, not of the part that fitted: a text of 10000 bytes in
    // a 4096-byte buffer reports 10000.
    if (c.length > c.buffer.size()) {
      // A long value came cut to the buffer: fetch it whole into a buffer of its size, which
      // serves the following rows too.
      c.buffer.resize(c.length);
      MYSQL_BIND& b = binds_[i];
      b.buffer = c.buffer.data();
      b.buffer_length = c.length;
      // The first call reads the column again from offset 0 of the current row. The second is
      // needed because the library keeps its own copy of the binds: without it, the next fetch
      // would write to the storage that the resize released.
      if (mysql_stmt_fetch_column(handle_->stmt, &b, i, 0) != 0 ||
          mysql_stmt_bind_result(handle_->stmt, binds_.data()) != 0) {
        return StmtError(*link_, handle_->stmt, Stage::kRunning);
      }
    }
    // Cut by the reported length, since the buffer may be larger than this value, for instance
    // after a longer one in an earlier row.
    std::string bytes(c.buffer.data(), c.length);
    if (c.kind == Kind::kBytes) return sql::Value(sql::Bytes{std::move(bytes)});
    return sql::Value(std::move(bytes));
  }

  std::shared_ptr<Link> link_;
  std::shared_ptr<PreparedHandle> handle_;  // null once closed
  std::vector<std::string> names_;
  std::vector<Column> columns_;
  std::vector<MYSQL_BIND> binds_;  // point into columns_, which never grows after Setup
};

}  // namespace

Status BindValues(Link& link, MYSQL_STMT* stmt, const std::vector<sql::Value>& values,
                  Parameters& parameters) {
  // Checked here because the library takes a bare array without a count and would read past its
  // end if there were too few values.
  const auto expected = mysql_stmt_param_count(stmt);
  if (expected != values.size()) {
    return Error(fmt::format("sql: expected {} arguments, got {}", expected, values.size()));
  }
  if (!values.empty() && mysql_stmt_bind_param(stmt, parameters.data()) != 0) {
    return StmtError(link, stmt, Stage::kBeforeRun);
  }
  return {};
}

Result<sql::ExecResult> ExecOutcome(Link& link, MYSQL_STMT* stmt) {
  // A statement that answers with rows all the same (OPTIMIZE TABLE) has them read and dropped,
  // so the connection can take the next statement.
  if (mysql_stmt_field_count(stmt) > 0) {
    // Pulls the remaining rows over the connection, so a link lost while they arrive is reported
    // as an error of a statement that may have run.
    if (mysql_stmt_store_result(stmt) != 0) return StmtError(link, stmt, Stage::kRunning);
    if (mysql_stmt_free_result(stmt) != 0) return StmtError(link, stmt, Stage::kRunning);
  }
  const auto affected = mysql_stmt_affected_rows(stmt);
  // The library answers all bits set when it has no count. That becomes an error inside the
  // result, not of the whole call, so the insert id is still delivered.
  utils::Result<std::int64_t> rows =
      affected == static_cast<my_ulonglong>(-1)
          ? utils::Result<std::int64_t>(Error("mysql: la sentencia no informa filas afectadas"))
          : utils::Result<std::int64_t>(static_cast<std::int64_t>(affected));
  return sql::ExecResult(std::move(rows), static_cast<std::int64_t>(mysql_stmt_insert_id(stmt)));
}

Result<std::shared_ptr<PreparedHandle>> Stmt::newHandle(Link& link, std::string_view query) {
  MYSQL_STMT* stmt = mysql_stmt_init(link.mysql);
  if (stmt == nullptr) return LinkError(link, Stage::kBeforeRun);
  auto handle = std::make_shared<PreparedHandle>(stmt, query);
  if (mysql_stmt_prepare(stmt, query.data(), static_cast<unsigned long>(query.size())) != 0) {
    return StmtError(link, stmt, Stage::kBeforeRun);
  }
  handle->inUse = true;
  link.Keep(handle);
  return handle;
}

Result<std::unique_ptr<Stmt>> Stmt::Prepare(std::shared_ptr<Link> link, std::string_view query) {
  if (auto kept = link->TakeKept(query)) {
    return std::unique_ptr<Stmt>(new Stmt(std::move(link), std::move(kept), query, true));
  }
  auto handle = newHandle(*link, query);
  if (!handle) return handle.error();
  return std::unique_ptr<Stmt>(new Stmt(std::move(link), std::move(*handle), query, false));
}

Stmt::~Stmt() {
  if (handle_ != nullptr) (void)Close();
}

int Stmt::NumInput() const {
  if (handle_ == nullptr) return -1;
  return static_cast<int>(mysql_stmt_param_count(handle_->stmt));
}

Status Stmt::run(const std::vector<sql::Value>& values) {
  if (handle_ == nullptr) return Error("mysql: la sentencia ya esta cerrada");
  if (handle_->rowsOpen) return Error("mysql: la sentencia tiene filas abiertas");
  // Must outlive the execute call below, which reads the values through the addresses bound here.
  Parameters parameters(values);
  if (auto bound = BindValues(*link_, handle_->stmt, values, parameters); !bound) return bound;
  if (mysql_stmt_execute(handle_->stmt) != 0) {
    return StmtError(*link_, handle_->stmt, Stage::kRunning);
  }
  return {};
}

Result<sql::ExecResult> Stmt::Exec(const std::vector<sql::Value>& values) {
  if (auto ran = run(values); !ran) return ran.error();
  auto outcome = ExecOutcome(*link_, handle_->stmt);
  // Outside a transaction of the caller's, a connection without autocommit commits each
  // statement once its answer came (Link::commitsEachExec).
  if (outcome && link_->commitsEachExec && !link_->inTransaction &&
      mysql_commit(link_->mysql) != 0) {
    return LinkError(*link_, Stage::kRunning);
  }
  return outcome;
}

Result<std::unique_ptr<sql::driver::Rows>> Stmt::Query(const std::vector<sql::Value>& values) {
  auto rows = queryOnce(values);
  // A kept statement whose table changed since it was prepared answers with rows of another
  // shape, which the client library refuses: prepared afresh, it reads the table as it is now.
  // Reading again does no harm.
  if (!rows && reused_ && rows.error().code().native == CR_NEW_STMT_METADATA) {
    if (auto fresh = prepareAfresh(); !fresh) return fresh.error();
    rows = queryOnce(values);
  }
  return rows;
}

Result<std::unique_ptr<sql::driver::Rows>> Stmt::queryOnce(const std::vector<sql::Value>& values) {
  if (auto ran = run(values); !ran) return ran.error();
  auto rows = std::make_unique<Rows>(link_, handle_);
  handle_->rowsOpen = true;
  if (auto ready = rows->Setup(); !ready) {
    (void)rows->Close();  // the setup error is the one to report
    return ready.error();
  }
  return std::unique_ptr<sql::driver::Rows>(std::move(rows));
}

Status Stmt::prepareAfresh() {
  handle_->inUse = false;
  link_->Forget(handle_.get());
  handle_.reset();
  auto fresh = newHandle(*link_, query_);
  if (!fresh) return fresh.error();
  handle_ = std::move(*fresh);
  reused_ = false;
  return {};
}

Status Stmt::Close() {
  if (handle_ == nullptr) return Error("mysql: la sentencia ya esta cerrada");
  // Back to the connection's kept statements (rows still open keep it busy until they close).
  handle_->inUse = false;
  handle_.reset();
  return {};
}

}  // namespace qivo::mysql

#include "sql/odbc/rows.hpp"

#include "base/odbc_headers.hpp"
#include "sql/odbc/error.hpp"

namespace qivo::odbc {

Rows::Rows(std::shared_ptr<ODBCStmt> os) : os_(std::move(os)) {
  names_.reserve(os_->Cols.size());
  for (const auto& column : os_->Cols) names_.push_back(column->Name());
}

Rows::~Rows() { (void)Close(); }  // a destructor has no one to report to

utils::Result<bool> Rows::Next(sql::Row& row) {
  if (os_ == nullptr) return utils::Error("Rows are closed");
  const SQLRETURN ret = SQLFetch(os_->h);
  if (ret == SQL_NO_DATA) return false;
  if (!IsSuccess(ret)) return NewError("SQLFetch", StmtHandle(os_->h));
  row.resize(os_->Cols.size());
  for (std::size_t i = 0; i < os_->Cols.size(); ++i) {
    auto value = os_->Cols[i]->Value(os_->h, static_cast<int>(i));
    if (!value) return value.error();
    row[i] = std::move(*value);
  }
  return true;
}

utils::Status Rows::Close() {
  if (os_ == nullptr) return {};
  // Emptying os_ first makes a second Close a no-op, even after a failed one.
  const std::shared_ptr<ODBCStmt> os = std::move(os_);
  return os->closeByRows();
}

}  // namespace qivo::odbc

// Result sets: their columns, bound columns, fetching rows and reading their values.
#include <algorithm>

#include "dbf/driver/answers.hpp"
#include "dbf/driver/api.hpp"
#include "dbf/driver/conversion.hpp"

namespace qivo::dbf::driver {

// Installs a new result and sizes GetData's bookkeeping to it, one offset and one done flag per
// column. The old cursor is closed first, since closing after the assignment would act on the new
// result. An empty result still opens a cursor, with rowCount 0.
void OpenCursor(Statement& s, sql::ResultSet result) {
  s.CloseCursor();
  s.result = std::move(result);
  s.getDataOffset.assign(s.result->columns.size(), 0);
  s.getDataDone.assign(s.result->columns.size(), false);
  s.rowCount = static_cast<SQLLEN>(s.result->rows.size());
}

// The old cursor and the prepared statement are dropped before the result is looked at, so a
// failed catalog call leaves neither behind for ColumnsOf to describe.
SQLRETURN CatalogResult(Statement& s, Result<sql::ResultSet> result) {
  s.CloseCursor();
  s.prepared.reset();
  if (!result) return s.Fail(result.error());
  OpenCursor(s, std::move(*result));
  return SQL_SUCCESS;
}

// An open result answers first; without one, a prepared statement is described without being run.
// With neither, the list is empty. On nullopt the error is already recorded on the statement, so
// callers just return SQL_ERROR.
std::optional<std::vector<sql::ColumnInfo>> ColumnsOf(Statement& s) {
  if (s.result) return s.result->columns;
  if (!s.prepared) return std::vector<sql::ColumnInfo>{};
  auto described = sql::DescribeColumns(SessionOf(s), s.prepared->statement);
  if (!described) {
    s.Fail(described.error());
    return std::nullopt;
  }
  return *described;
}

SQLRETURN NumResultCols(Statement& s, SQLSMALLINT* count) {
  auto columns = ColumnsOf(s);
  if (!columns) return SQL_ERROR;
  if (count != nullptr) *count = static_cast<SQLSMALLINT>(columns->size());
  return SQL_SUCCESS;
}

SQLRETURN DescribeColumn(Statement& s, SQLUSMALLINT number, SQLPOINTER name, SQLSMALLINT capacity,
                         SQLSMALLINT* nameLength, SQLSMALLINT* type, SQLULEN* size,
                         SQLSMALLINT* decimals, SQLSMALLINT* nullable, bool wide) {
  auto columns = ColumnsOf(s);
  if (!columns) return SQL_ERROR;
  // ODBC numbers columns from 1: with 3 columns, 1 to 3 pass and column 3 is read at index 2.
  if (number < 1 || number > columns->size()) return s.Fail("07009", "Invalid descriptor index");
  const sql::ColumnInfo& info = (*columns)[number - 1];
  PutTextAs(s, wide, info.name, name, capacity, false, nameLength);
  if (type != nullptr) *type = SqlTypeOf(info.kind, UsesOdbc3(s));
  if (size != nullptr) *size = info.size;
  if (decimals != nullptr) *decimals = static_cast<SQLSMALLINT>(info.decimals);
  if (nullable != nullptr) *nullable = info.nullable ? SQL_NULLABLE : SQL_NO_NULLS;
  return WithWarnings(s, SQL_SUCCESS);
}

// Only stores the binding; Fetch reads it for each row. Columns may be bound before a result
// exists, so the number has no upper check here, and the vector grows with unbound entries in
// between.
SQLRETURN BindColumn(Statement& s, SQLUSMALLINT number, SQLSMALLINT cType, SQLPOINTER buffer,
                     SQLLEN bufferLength, SQLLEN* indicator) {
  if (number < 1) return s.Fail("07009", "Invalid descriptor index (bookmarks are not supported)");
  if (s.columns.size() < number) s.columns.resize(number);
  ColumnBinding& binding = s.columns[number - 1u];
  // An indicator alone still counts as bound, so Fetch can report a length or NULL without a data
  // buffer. Two null pointers unbind the column.
  binding.bound = buffer != nullptr || indicator != nullptr;
  binding.cType = cType;
  binding.buffer = buffer;
  binding.bufferLength = bufferLength;
  binding.indicator = indicator;
  return SQL_SUCCESS;
}

SQLRETURN Fetch(Statement& s) {
  if (!s.result) return s.Fail("24000", "Invalid cursor state: no result set");
  // Cleared before the end test, so that after SQL_NO_DATA GetData finds no current row.
  s.onRow = false;
  if (s.rowsFetched != nullptr) *s.rowsFetched = 0;
  // maxRows of 0 sets no limit. With maxRows 2, the third call sees nextRow 2 and ends.
  const bool limited = s.maxRows > 0 && s.nextRow >= s.maxRows;
  if (limited || s.nextRow >= s.result->rows.size()) {
    if (s.rowStatus != nullptr) s.rowStatus[0] = SQL_ROW_NOROW;
    return SQL_NO_DATA;
  }
  // Advanced before delivery: a row whose conversion fails is passed over by the next Fetch, and
  // the current row is at nextRow - 1.
  const std::size_t row = s.nextRow++;
  s.onRow = true;
  // Piecewise reading starts over on the new row; old offsets would skip the start of its values.
  std::fill(s.getDataOffset.begin(), s.getDataOffset.end(), 0);
  std::fill(s.getDataDone.begin(), s.getDataDone.end(), false);
  // Read through the pointer at each Fetch, so the application can move its buffers without
  // binding again. The offset is in bytes and applies to buffer and indicator alike; null pointers
  // stay null.
  const SQLLEN shift = s.rowBindOffset != nullptr ? *s.rowBindOffset : 0;
  bool warned = false;
  Value scratch;
  for (std::size_t i = 0; i < s.columns.size() && i < s.result->columns.size(); ++i) {
    const ColumnBinding& binding = s.columns[i];
    if (!binding.bound) continue;
    const sql::ColumnInfo& info = s.result->columns[i];
    const SQLSMALLINT cType =
        binding.cType == SQL_C_DEFAULT ? DefaultCTypeOf(info.kind) : binding.cType;
    auto* buffer = binding.buffer != nullptr ? static_cast<char*>(binding.buffer) + shift : nullptr;
    auto* indicator =
        binding.indicator != nullptr
            ? reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(binding.indicator) + shift)
            : nullptr;
    const Delivery delivered = Deliver(s.result->rows.At(row, i, scratch), info, cType, buffer,
                                       binding.bufferLength, indicator, 0);
    if (delivered.code == SQL_ERROR) {
      if (s.rowStatus != nullptr) s.rowStatus[0] = SQL_ROW_ERROR;
      return s.Fail(delivered.state, delivered.message + " (column " + std::to_string(i + 1) + ")");
    }
    if (delivered.code == SQL_SUCCESS_WITH_INFO) {
      s.Warn(delivered.state, delivered.message);
      warned = true;
    }
  }
  if (s.rowsFetched != nullptr) *s.rowsFetched = 1;
  if (s.rowStatus != nullptr) {
    s.rowStatus[0] = warned ? SQL_ROW_SUCCESS_WITH_INFO : SQL_ROW_SUCCESS;
    for (SQLULEN i = 1; i < s.rowArraySize; ++i) s.rowStatus[i] = SQL_ROW_NOROW;
  }
  return warned ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

SQLRETURN FetchScroll(Statement& s, SQLSMALLINT orientation) {
  if (orientation != SQL_FETCH_NEXT) {
    return s.Fail("HY106", "Fetch type out of range: cursors are forward-only");
  }
  return Fetch(s);
}

// Reads one column of the current row, in pieces if need be: the offset kept per column tells
// Deliver where the next piece starts.
SQLRETURN GetData(Statement& s, SQLUSMALLINT number, SQLSMALLINT cType, SQLPOINTER buffer,
                  SQLLEN capacity, SQLLEN* indicator) {
  if (!s.result || !s.onRow) return s.Fail("24000", "Invalid cursor state: no current row");
  if (number < 1 || number > s.result->columns.size()) {
    return s.Fail("07009", "Invalid descriptor index");
  }
  const std::size_t i = number - 1u;
  const sql::ColumnInfo& info = s.result->columns[i];
  if (cType == SQL_C_DEFAULT) cType = DefaultCTypeOf(info.kind);
  if (cType == SQL_ARD_TYPE) {
    cType =
        i < s.columns.size() && s.columns[i].bound ? s.columns[i].cType : DefaultCTypeOf(info.kind);
  }
  // The value was handed over in full by an earlier call on this row.
  if (s.getDataDone[i]) return SQL_NO_DATA;
  Value scratch;
  const Value& value = s.result->rows.At(s.nextRow - 1, i, scratch);
  const Delivery delivered =
      Deliver(value, info, cType, buffer, capacity, indicator, s.getDataOffset[i]);
  if (delivered.code == SQL_ERROR) return s.Fail(delivered.state, delivered.message);
  // Long values may need several calls, so the consumed offset is kept until the last piece. NULL
  // and fixed-size values are done after one call, and a second gives SQL_NO_DATA.
  if (IsPiecewise(cType) && !IsNull(value)) {
    s.getDataOffset[i] = delivered.consumed;
    s.getDataDone[i] = delivered.whole;
  } else {
    s.getDataDone[i] = true;
  }
  if (delivered.code == SQL_SUCCESS_WITH_INFO) s.Warn(delivered.state, delivered.message);
  return delivered.code;
}

SQLRETURN RowCount(Statement& s, SQLLEN* count) {
  if (count != nullptr) *count = s.rowCount;
  return SQL_SUCCESS;
}

SQLRETURN CloseCursor(Statement& s) {
  if (!s.result) return s.Fail("24000", "Invalid cursor state: no cursor is open");
  s.CloseCursor();
  return SQL_SUCCESS;
}

SQLRETURN Cancel(Statement& s) {
  s.needData = -1;
  return SQL_SUCCESS;
}

// A statement holds one result at most, so moving on closes it and reports that no other follows.
SQLRETURN MoreResults(Statement& s) {
  s.CloseCursor();
  return SQL_NO_DATA;
}

}  // namespace qivo::dbf::driver

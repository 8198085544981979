#include "sql/odbc/column.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "base/odbc_headers.hpp"
#include "sql/odbc/error.hpp"
#include "sql/odbc/handle.hpp"
#include "sql/odbc/utf16.hpp"

namespace qivo::odbc {
namespace {

// Character and binary columns up to this many characters get a bound buffer.
constexpr SQLULEN kMaxBoundWidth = 1024;
// The first buffer for a value read in pieces, in bytes.
constexpr std::size_t kFirstPieceBytes = 1024;
// Room for a column name, in UTF-16 units, before asking the driver for the exact length.
constexpr SQLSMALLINT kNameUnits = 150;
// The largest buffer offered to a driver that cuts names without saying so.
constexpr std::size_t kMaxNameUnits = 150 * 16;
// The code of the XML type of Microsoft SQL Server, read as wide text.
constexpr SQLSMALLINT kSqlServerXml = -152;

// The bytes of the terminating zero that the driver writes after character data.
std::size_t terminatorBytes(SQLSMALLINT ctype) {
  switch (ctype) {
    case SQL_C_WCHAR:
      return sizeof(SQLWCHAR);
    case SQL_C_CHAR:
      return 1;
    default:
      return 0;
  }
}

template <class T>
utils::Result<T> readStruct(std::span<const unsigned char> bytes, SQLSMALLINT ctype) {
  T out{};
  if (bytes.size() < sizeof(T)) {
    return utils::Error(
        fmt::format("{} bytes are too few for a value of ctype {}", bytes.size(), ctype));
  }
  std::memcpy(&out, bytes.data(), sizeof(T));
  return out;
}

std::string guidText(const SQLGUID& g) {
  return fmt::format("{:08x}-{:04x}-{:04x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                     g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                     g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

// A fixed-size column: its C type and the bytes a value takes.
struct FixedKind {
  SQLSMALLINT ctype;
  SQLLEN size;
};

}  // namespace

utils::Result<sql::Value> BaseColumn::Value(std::span<const unsigned char> bytes) const {
  switch (CType) {
    case SQL_C_BIT: {
      auto v = readStruct<unsigned char>(bytes, CType);
      if (!v) return v.error();
      return sql::Value(*v != 0);
    }
    case SQL_C_LONG: {
      auto v = readStruct<SQLINTEGER>(bytes, CType);
      if (!v) return v.error();
      return sql::Value(static_cast<std::int64_t>(*v));
    }
    case SQL_C_SBIGINT: {
      auto v = readStruct<SQLBIGINT>(bytes, CType);
      if (!v) return v.error();
      return sql::Value(static_cast<std::int64_t>(*v));
    }
    case SQL_C_DOUBLE: {
      auto v = readStruct<SQLDOUBLE>(bytes, CType);
      if (!v) return v.error();
      return sql::Value(static_cast<double>(*v));
    }
    case SQL_C_DATE: {
      auto v = readStruct<SQL_DATE_STRUCT>(bytes, CType);
      if (!v) return v.error();
      return sql::Value(sql::DateTime::InLocalZone(v->year, v->month, v->day, 0, 0, 0));
    }
    case SQL_C_TIME: {
      auto v = readStruct<SQL_TIME_STRUCT>(bytes, CType);
      if (!v) return v.error();
      return sql::Value(sql::DateTime::InLocalZone(1, 1, 1, v->hour, v->minute, v->second));
    }
    case SQL_C_TYPE_TIMESTAMP: {
      auto v = readStruct<SQL_TIMESTAMP_STRUCT>(bytes, CType);
      if (!v) return v.error();
      return sql::Value(sql::DateTime::InLocalZone(v->year, v->month, v->day, v->hour, v->minute,
                                                   v->second, static_cast<int>(v->fraction)));
    }
    case SQL_C_GUID: {
      auto v = readStruct<SQLGUID>(bytes, CType);
      if (!v) return v.error();
      return sql::Value(guidText(*v));
    }
    case SQL_C_WCHAR: {
      WideText units(bytes.size() / sizeof(SQLWCHAR));
      if (!units.empty()) std::memcpy(units.data(), bytes.data(), units.size() * sizeof(SQLWCHAR));
      return sql::Value(sql::Bytes{utf16toutf8(units)});
    }
    case SQL_C_CHAR:
    case SQL_C_BINARY:
      return sql::Value(sql::Bytes{std::string(bytes.begin(), bytes.end())});
    default:
      return utils::Error(fmt::format("unsupported column ctype {}", CType));
  }
}

BindableColumn::BindableColumn(BaseColumn base, bool isVariableWidth, SQLLEN size)
    : base_(std::move(base)),
      IsVariableWidth(isVariableWidth),
      Size(size),
      Len(isVariableWidth ? 0 : size),
      Buffer(static_cast<std::size_t>(std::max<SQLLEN>(size, 8))) {}

utils::Result<bool> BindableColumn::Bind(SQLHSTMT h, int index) {
  const SQLRETURN ret = SQLBindCol(h, static_cast<SQLUSMALLINT>(index + 1), base_.CType,
                                   Buffer.data(), static_cast<SQLLEN>(Buffer.size()), &Len);
  if (!IsSuccess(ret)) return NewError("SQLBindCol", StmtHandle(h));
  IsBound = true;
  return true;
}

utils::Result<sql::Value> BindableColumn::Value(SQLHSTMT h, int index) {
  if (!IsBound) {
    if (!IsVariableWidth) Len = Size;
    const SQLRETURN ret = SQLGetData(h, static_cast<SQLUSMALLINT>(index + 1), base_.CType,
                                     Buffer.data(), static_cast<SQLLEN>(Buffer.size()), &Len);
    if (!IsSuccess(ret)) return NewError("SQLGetData", StmtHandle(h));
  }
  const SQLLEN length = Len;
  // Some drivers (MariaDB's for bits) never write the length of a fixed-size value; the full
  // size stays in place for them until the next row.
  if (!IsVariableWidth) Len = Size;
  if (length == SQL_NULL_DATA) return sql::Value(sql::Null{});
  if (IsVariableWidth) {
    // Data longer than the described size was cut by the driver, and a negative length tells
    // nothing of it: neither can be handed on as the column's value.
    const auto room = static_cast<SQLLEN>(Size - terminatorBytes(base_.CType));
    if (length < 0 || length > room) {
      return utils::Error(fmt::format("wrong column #{} length {} returned, at most {} expected",
                                      index, length, room));
    }
  } else if (length != Size) {
    // A driver's wrong answer, not a fault of the program: an error for this row's reader.
    return utils::Error(
        fmt::format("wrong column #{} length {} returned, {} expected", index, length, Size));
  }
  return base_.Value(std::span(Buffer.data(), static_cast<std::size_t>(length)));
}

utils::Result<sql::Value> NonBindableColumn::Value(SQLHSTMT h, int index) {
  const std::size_t terminator = terminatorBytes(base_.CType);
  std::vector<unsigned char> buffer(kFirstPieceBytes);
  std::string bytes;
  for (;;) {
    SQLLEN length = 0;
    const SQLRETURN ret = SQLGetData(h, static_cast<SQLUSMALLINT>(index + 1), base_.CType,
                                     buffer.data(), static_cast<SQLLEN>(buffer.size()), &length);
    if (ret == SQL_SUCCESS_WITH_INFO) {
      Diagnostics diagnostics = readDiagnostics("SQLGetData", StmtHandle(h));
      if (!diagnostics.failure.empty() ||
          (!diagnostics.error.Diag.empty() && diagnostics.error.Diag[0].State != "01004")) {
        return toError(diagnostics);
      }
      // Data truncated: the buffer is full but for the terminator.
      const std::size_t taken = buffer.size() - terminator;
      bytes.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(taken));
      if (length == SQL_NO_TOTAL) continue;
      if (length < 0) {
        return utils::Error(fmt::format("wrong column #{} length {} returned", index, length));
      }
      // Grow at once to what is left (with room for a terminator) instead of doubling; wide
      // text keeps an even buffer so that no unit is split.
      const std::size_t announced = static_cast<std::size_t>(length) + 2;
      std::size_t rest = announced > taken ? announced - taken : 0;
      if (base_.CType == SQL_C_WCHAR) rest += rest % 2;
      if (rest > buffer.size()) buffer.resize(rest);
      continue;
    }
    if (ret != SQL_SUCCESS) return NewError("SQLGetData", StmtHandle(h));
    if (length == SQL_NULL_DATA) return sql::Value(sql::Null{});
    if (length < 0) {
      return utils::Error(fmt::format("wrong column #{} length {} returned", index, length));
    }
    if (static_cast<std::size_t>(length) > buffer.size()) {
      return utils::Error(
          fmt::format("too much data returned: {} bytes returned, but buffer size is {}", length,
                      buffer.size()));
    }
    bytes.append(buffer.begin(), buffer.begin() + length);
    return base_.Value(
        std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  }
}

std::unique_ptr<Column> NewVariableWidthColumn(BaseColumn base, SQLULEN size) {
  if (size == 0 || size > kMaxBoundWidth)
    return std::make_unique<NonBindableColumn>(std::move(base));
  SQLLEN bytes = 0;
  const auto w = static_cast<SQLLEN>(size);
  switch (base.CType) {
    case SQL_C_WCHAR:
      bytes = 2 * w + 2;
      break;
    case SQL_C_CHAR:
      bytes = w + 1;
      break;
    default:  // SQL_C_BINARY, the only other kind made here
      bytes = w;
      break;
  }
  return std::make_unique<BindableColumn>(std::move(base), true, bytes);
}

utils::Result<std::unique_ptr<Column>> NewColumn(SQLHSTMT h, int index) {
  const auto number = static_cast<SQLUSMALLINT>(index + 1);
  WideText name(kNameUnits);
  SQLSMALLINT nameLength = 0;
  SQLSMALLINT sqlType = 0;
  SQLULEN size = 0;
  SQLSMALLINT decimal = 0;
  SQLSMALLINT nullable = 0;
  const auto describe = [&] {
    return SQLDescribeColW(h, number, name.data(), static_cast<SQLSMALLINT>(name.size()),
                           &nameLength, &sqlType, &size, &decimal, &nullable);
  };
  SQLRETURN ret = describe();
  if (ret == SQL_SUCCESS_WITH_INFO && nameLength > kNameUnits) {
    name.assign(static_cast<std::size_t>(nameLength) + 1, 0);
    ret = describe();
  }
  // Some drivers (SQLite's) cut a long name to the buffer and report the cut length without a
  // warning: a name that fills the buffer is asked for again with a larger one.
  while (ret == SQL_SUCCESS && nameLength == static_cast<SQLSMALLINT>(name.size()) - 1 &&
         name.size() < kMaxNameUnits) {
    name.assign(name.size() * 4, 0);
    ret = describe();
  }
  if (!IsSuccess(ret)) return NewError("SQLDescribeCol", StmtHandle(h));
  if (nameLength > static_cast<SQLSMALLINT>(name.size())) {
    return utils::Error("Failed to allocate column name buffer");
  }
  BaseColumn base{utf16toutf8(std::span(
                      name.data(), static_cast<std::size_t>(std::max<SQLSMALLINT>(nameLength, 0)))),
                  0};

  const auto fixed = [&](FixedKind kind) -> std::unique_ptr<Column> {
    base.CType = kind.ctype;
    return std::make_unique<BindableColumn>(std::move(base), false, kind.size);
  };
  const auto variable = [&](SQLSMALLINT ctype, SQLULEN width) {
    base.CType = ctype;
    return NewVariableWidthColumn(std::move(base), width);
  };
  switch (sqlType) {
    case SQL_BIT:
      return fixed({SQL_C_BIT, 1});
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
      return fixed({SQL_C_LONG, 4});
    case SQL_BIGINT:
      return fixed({SQL_C_SBIGINT, 8});
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      return fixed({SQL_C_DOUBLE, 8});
    case SQL_TYPE_DATE:
      return fixed({SQL_C_DATE, sizeof(SQL_DATE_STRUCT)});
    case SQL_TYPE_TIME:
      return fixed({SQL_C_TIME, sizeof(SQL_TIME_STRUCT)});
    case SQL_TYPE_TIMESTAMP:
      return fixed({SQL_C_TYPE_TIMESTAMP, sizeof(SQL_TIMESTAMP_STRUCT)});
    case SQL_GUID:
      return fixed({SQL_C_GUID, sizeof(SQLGUID)});
    case SQL_CHAR:
    case SQL_VARCHAR:
      return variable(SQL_C_CHAR, size);
    case SQL_WCHAR:
    case SQL_WVARCHAR:
      return variable(SQL_C_WCHAR, size);
    case SQL_BINARY:
    case SQL_VARBINARY:
      return variable(SQL_C_BINARY, size);
    case SQL_LONGVARCHAR:
      return variable(SQL_C_CHAR, 0);
    case SQL_WLONGVARCHAR:
    case kSqlServerXml:
      return variable(SQL_C_WCHAR, 0);
    case SQL_LONGVARBINARY:
      return variable(SQL_C_BINARY, 0);
    default:
      return utils::Error(fmt::format("unsupported column type {}", sqlType));
  }
}

utils::Result<std::vector<std::unique_ptr<Column>>> BindColumns(SQLHSTMT h) {
  SQLSMALLINT count = 0;
  if (!IsSuccess(SQLNumResultCols(h, &count))) return NewError("SQLNumResultCols", StmtHandle(h));
  if (count < 1) return utils::Error("Stmt did not create a result set");
  // A statement run again must not keep bindings to the buffers of its earlier columns.
  if (!IsSuccess(SQLFreeStmt(h, SQL_UNBIND))) return NewError("SQLFreeStmt", StmtHandle(h));
  std::vector<std::unique_ptr<Column>> columns;
  columns.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto column = NewColumn(h, i);
    if (!column) return column.error();
    columns.push_back(std::move(*column));
  }
  // Columns from the first unbindable one on are all read with SQLGetData, in order, since ODBC
  // lets SQLGetData read only columns after the last bound one.
  for (int i = 0; i < count; ++i) {
    auto bound = columns[i]->Bind(h, i);
    if (!bound) return bound.error();
    if (!*bound) break;
  }
  return columns;
}

}  // namespace qivo::odbc

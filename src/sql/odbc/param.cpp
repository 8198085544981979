#include "sql/odbc/param.hpp"

#include <cstring>
#include <string_view>

#include "base/odbc_headers.hpp"
#include "sql/odbc/buffer_bytes.hpp"
#include "sql/odbc/error.hpp"
#include "sql/odbc/utf16.hpp"

namespace qivo::odbc {
namespace {

// A byte sequence from 8000 bytes on is sent as a long binary.
constexpr std::size_t kLongBinaryFrom = 8000;

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// `c` is the length in UTF-16 units, at least 1. The length tests come before the described type,
// so a text of 300 units goes to FoxPro as SQL_LONGVARCHAR even when the driver described
// SQL_VARCHAR.
SQLSMALLINT textSQLType(const Parameter& p, std::string_view text, SQLULEN c, bool VFPflag) {
  SQLSMALLINT type = 0;
  if (VFPflag && c >= 254) {
    type = SQL_LONGVARCHAR;
  } else if (c >= 4000) {
    type = SQL_WLONGVARCHAR;
  } else if (p.isDescribed) {
    type = p.SQLType;
  } else if (VFPflag) {
    type = SQL_CHAR;
  } else {
    // Without a description, an empty text and a text of one unit both arrive with c = 1 and go as
    // SQL_WVARCHAR.
    type = c > 1 ? SQL_WCHAR : SQL_WVARCHAR;
  }
  // The FoxPro driver takes a date or a timestamp as its ODBC escape text when the parameter is
  // declared of that type: {d 'yyyy-mm-dd'} has 16 characters, {ts 'yyyy-mm-dd hh:mm:ss'} 26.
  if (VFPflag) {
    // Tested last, so a match overrides the type chosen above, a described one included. Only the
    // length and the prefix are compared, not the digits.
    if (c == 16 && startsWith(text, "{d '")) type = SQL_TYPE_DATE;
    if (c == 26 && startsWith(text, "{ts '")) type = SQL_TYPE_TIMESTAMP;
  }
  return type;
}

}  // namespace

Binding PlanBinding(const Parameter& parameter, const sql::Value& value, bool VFPflag) {
  Binding b;
  if (std::holds_alternative<sql::Null>(value)) {
    b.CType = SQL_C_WCHAR;
    b.SQLType = SQL_WCHAR;
    b.ColumnSize = 1;
    b.HasIndicator = true;
    b.Indicator = SQL_NULL_DATA;
  } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    // Both ends of the 32-bit range go as 64-bit integers.
    if (-2147483648LL < *integer && *integer < 2147483647LL) {
      if (VFPflag) {
        // The FoxPro driver has no 32-bit integer parameters; a double carries the value.
        b.CType = SQL_C_DOUBLE;
        b.SQLType = SQL_DOUBLE;
        b.Data = BytesOf(static_cast<double>(*integer));
      } else {
        b.CType = SQL_C_LONG;
        b.SQLType = SQL_INTEGER;
        b.Data = BytesOf(static_cast<SQLINTEGER>(*integer));
      }
      b.ColumnSize = 4;
    } else {
      b.CType = SQL_C_SBIGINT;
      b.SQLType = SQL_BIGINT;
      b.ColumnSize = 8;
      b.Data = BytesOf(static_cast<SQLBIGINT>(*integer));
    }
  } else if (const auto* real = std::get_if<double>(&value)) {
    b.CType = SQL_C_DOUBLE;
    b.SQLType = SQL_DOUBLE;
    b.ColumnSize = 8;
    b.Data = BytesOf(*real);
  } else if (const auto* flag = std::get_if<bool>(&value)) {
    b.CType = SQL_C_BIT;
    b.SQLType = SQL_BIT;
    b.ColumnSize = 1;
    b.Data = {static_cast<unsigned char>(*flag ? 1 : 0)};
  } else if (const auto* when = std::get_if<sql::DateTime>(&value)) {
    SQL_TIMESTAMP_STRUCT ts{};
    ts.year = static_cast<SQLSMALLINT>(when->year);
    ts.month = static_cast<SQLUSMALLINT>(when->month);
    ts.day = static_cast<SQLUSMALLINT>(when->day);
    ts.hour = static_cast<SQLUSMALLINT>(when->hour);
    ts.minute = static_cast<SQLUSMALLINT>(when->minute);
    ts.second = static_cast<SQLUSMALLINT>(when->second);
    ts.fraction = static_cast<SQLUINTEGER>(when->nanosecond);
    SQLSMALLINT d = 3;
    if (parameter.isDescribed && parameter.SQLType == SQL_TYPE_TIMESTAMP && parameter.Decimal > 0) {
      d = parameter.Decimal;
    }
    b.CType = SQL_C_TYPE_TIMESTAMP;
    b.SQLType = SQL_TYPE_TIMESTAMP;
    b.ColumnSize = 20 + d;
    b.DecimalDigits = d;
    b.Data = BytesOf(ts);
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    WideText units = utf8toutf16z(*text);
    const std::size_t n = units.size() - 1;
    const SQLULEN c = n == 0 ? 1 : n;
    b.CType = SQL_C_WCHAR;
    b.SQLType = textSQLType(parameter, *text, c, VFPflag);
    b.ColumnSize = c;
    b.Data.resize(units.size() * sizeof(SQLWCHAR));
    std::memcpy(b.Data.data(), units.data(), b.Data.size());
    b.BufferLength = static_cast<SQLLEN>(2 * n);
    b.HasIndicator = true;
    b.Indicator = static_cast<SQLLEN>(2 * n);
  } else if (const auto* bytes = std::get_if<sql::Bytes>(&value)) {
    const std::size_t n = bytes->data.size();
    b.CType = SQL_C_BINARY;
    if (parameter.isDescribed) {
      b.SQLType = parameter.SQLType;
    } else {
      b.SQLType = n < kLongBinaryFrom ? SQL_BINARY : SQL_LONGVARBINARY;
    }
    // An empty sequence still points the driver at a byte, with length 0, and declares the
    // smallest size a driver accepts.
    b.ColumnSize = n == 0 ? 1 : n;
    b.Data.assign(bytes->data.begin(), bytes->data.end());
    if (n == 0) b.Data.push_back(0);
    b.BufferLength = static_cast<SQLLEN>(n);
    b.HasIndicator = true;
    b.Indicator = static_cast<SQLLEN>(n);
  }
  return b;
}

utils::Status Parameter::BindValue(SQLHSTMT h, int index, const sql::Value& value, bool VFPflag) {
  Binding b = PlanBinding(*this, value, VFPflag);
  // The buffer must reach its final place before Data.data() is taken below; the local Binding is
  // gone by the time the driver reads.
  Data = std::move(b.Data);
  // Fixed-size values pass no indicator: their C type already gives the length, and they are not
  // null.
  SQLLEN* indicator = b.HasIndicator ? StoreStrLen_or_IndPtr(b.Indicator) : nullptr;
  const SQLRETURN ret = SQLBindParameter(
      h, static_cast<SQLUSMALLINT>(index + 1), SQL_PARAM_INPUT, b.CType, b.SQLType, b.ColumnSize,
      b.DecimalDigits, Data.empty() ? nullptr : Data.data(), b.BufferLength, indicator);
  if (!IsSuccess(ret)) return NewError("SQLBindParameter", StmtHandle(h));
  return {};
}

utils::Result<std::vector<Parameter>> ExtractParameters(SQLHSTMT h) {
  SQLSMALLINT count = 0;
  if (!IsSuccess(SQLNumParams(h, &count))) return NewError("SQLNumParams", StmtHandle(h));
  std::vector<Parameter> parameters(count > 0 ? count : 0);
  for (SQLSMALLINT i = 0; i < count; ++i) {
    Parameter& p = parameters[i];
    SQLSMALLINT nullable = 0;
    const SQLRETURN ret = SQLDescribeParam(h, static_cast<SQLUSMALLINT>(i + 1), &p.SQLType, &p.Size,
                                           &p.Decimal, &nullable);
    // Fields of a failed description are not used later, because isDescribed stays false.
    if (!IsSuccess(ret)) continue;  // left undescribed, bound by the value's own kind
    p.isDescribed = true;
    // The rewritten type is what PlanBinding later uses, so even a short text for an unlimited
    // SQL_WVARCHAR is bound as SQL_WLONGVARCHAR.
    if (p.Size == 0) {
      // A size of 0 means no limit: the long form of the type.
      if (p.SQLType == SQL_WVARCHAR) p.SQLType = SQL_WLONGVARCHAR;
      if (p.SQLType == SQL_VARBINARY) p.SQLType = SQL_LONGVARBINARY;
      if (p.SQLType == SQL_VARCHAR) p.SQLType = SQL_LONGVARCHAR;
    }
  }
  return parameters;
}

}  // namespace qivo::odbc

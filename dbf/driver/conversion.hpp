#pragma once

#include <optional>
#include <string>

#include "base/odbc_headers.hpp"
#include "dbf/driver/handles.hpp"
#include "dbf/sql/executor.hpp"
#include "dbf/table/value.hpp"

namespace qivo::dbf::driver {

// The ODBC SQL type reported for a column kind (ODBC 2 applications get the old date codes).
SQLSMALLINT SqlTypeOf(sql::ColumnKind kind, bool odbc3 = true);
// The C type SQL_C_DEFAULT stands for with a column kind.
SQLSMALLINT DefaultCTypeOf(sql::ColumnKind kind);
// Width in characters a column needs to be shown.
SQLLEN DisplaySizeOf(const sql::ColumnInfo& info);
// "CHAR", "NUMERIC", … as SQLColAttribute's SQL_DESC_TYPE_NAME.
const char* TypeNameOf(sql::ColumnKind kind);

// The value of a bound parameter: read from the application's buffer by its C type, then turned
// into what its SQL type says (a text bound as SQL_TYPE_DATE is a {d '…'} escape or an ISO date).
// `sent` holds the bytes of a data-at-execution parameter.
Result<Value> ReadParameter(const ParameterBinding& binding, SQLLEN* bindOffset,
                            const std::optional<std::string>& sent);

// Hands a result value to the application in C type `cType` (SQL_C_DEFAULT already resolved),
// from byte `offset` on for text and binary (SQLGetData in pieces). Gives SQL_SUCCESS,
// SQL_SUCCESS_WITH_INFO (with `warning` set to its SQLSTATE) or SQL_ERROR (with `failure` set);
// `consumed` is what the application now has of the value.
struct Delivery {
  SQLRETURN code = SQL_SUCCESS;
  std::string state;  // SQLSTATE of a warning or error
  std::string message;
  std::size_t consumed = 0;  // bytes of text/binary handed out in total
  bool whole = true;         // the value is complete in the buffer
};

Delivery Deliver(const Value& value, const sql::ColumnInfo& info, SQLSMALLINT cType,
                 SQLPOINTER buffer, SQLLEN bufferLength, SQLLEN* indicator, std::size_t offset);

// True for the C types whose values can be read in pieces.
bool IsPiecewise(SQLSMALLINT cType);

// The C type a parameter's values come in: its own, or for SQL_C_DEFAULT its SQL type's.
SQLSMALLINT CTypeOf(const ParameterBinding& binding);

// The bytes of one value of a fixed-size C type; 0 for the piecewise types and unknown ones.
std::size_t FixedSizeOf(SQLSMALLINT cType);

}  // namespace qivo::dbf::driver

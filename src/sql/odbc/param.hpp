#pragma once

#include <vector>

#include "base/odbc_headers.hpp"
#include "sql/value.hpp"
#include "utils/error.hpp"

namespace qivo::odbc {

// The arguments of one SQLBindParameter call (input parameter), worked out from a value.
struct Binding {
  SQLSMALLINT CType = 0;
  SQLSMALLINT SQLType = 0;
  SQLULEN ColumnSize = 0;
  SQLSMALLINT DecimalDigits = 0;
  std::vector<unsigned char> Data;  // what the buffer points at; empty: a null pointer
  SQLLEN BufferLength = 0;
  bool HasIndicator = false;  // otherwise a null length/indicator pointer is passed
  SQLLEN Indicator = 0;
};

// One parameter marker of a prepared statement.
struct Parameter {
  SQLSMALLINT SQLType = 0;  // as the driver described it
  SQLSMALLINT Decimal = 0;
  SQLULEN Size = 0;
  bool isDescribed = false;
  // The bound value's buffer and length/indicator: the driver reads them at execution, so they
  // stay here, unmoved, until the next binding.
  std::vector<unsigned char> Data;
  SQLLEN StrLen_or_IndPtr = 0;

  // Binds `value` as parameter `index` + 1 of the statement; `VFPflag` selects the rules of the
  // Visual FoxPro driver. An error names "SQLBindParameter".
  [[nodiscard]] utils::Status BindValue(SQLHSTMT h, int index, const sql::Value& value,
                                        bool VFPflag);

  // Keeps the length/indicator and gives its address for the driver.
  SQLLEN* StoreStrLen_or_IndPtr(SQLLEN length) {
    StrLen_or_IndPtr = length;
    return &StrLen_or_IndPtr;
  }
};

// How a value is bound to a parameter; BindValue hands this to SQLBindParameter.
[[nodiscard]] Binding PlanBinding(const Parameter& parameter, const sql::Value& value,
                                  bool VFPflag);

// Counts the statement's parameter markers and asks the driver to describe each. A parameter the
// driver cannot describe stays undescribed; that is no error.
[[nodiscard]] utils::Result<std::vector<Parameter>> ExtractParameters(SQLHSTMT h);

}  // namespace qivo::odbc

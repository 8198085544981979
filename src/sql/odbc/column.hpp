#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/odbc_headers.hpp"
#include "sql/value.hpp"
#include "utils/error.hpp"

namespace qivo::odbc {

// A result column of a query.
class Column {
 public:
  virtual ~Column() = default;
  // Binds the column's buffer so that each fetch fills it; false when the column is read with
  // SQLGetData after each fetch instead. `index` counts from 0.
  [[nodiscard]] virtual utils::Result<bool> Bind(SQLHSTMT h, int index) = 0;
  [[nodiscard]] virtual const std::string& Name() const = 0;
  // The column's value in the current row.
  [[nodiscard]] virtual utils::Result<sql::Value> Value(SQLHSTMT h, int index) = 0;
};

// What both kinds of column share.
struct BaseColumn {
  std::string name;
  SQLSMALLINT CType = 0;  // the C type values are read in

  // The value of the bytes of one value read in CType.
  [[nodiscard]] utils::Result<sql::Value> Value(std::span<const unsigned char> bytes) const;
};

// A column with a buffer of known size: fixed-size types, and character or binary columns of
// up to 1024 characters.
class BindableColumn final : public Column {
 public:
  BindableColumn(BaseColumn base, bool isVariableWidth, SQLLEN size);
  [[nodiscard]] utils::Result<bool> Bind(SQLHSTMT h, int index) override;
  [[nodiscard]] const std::string& Name() const override { return base_.name; }
  [[nodiscard]] utils::Result<sql::Value> Value(SQLHSTMT h, int index) override;

  BaseColumn base_;
  bool IsBound = false;
  bool IsVariableWidth = false;
  SQLLEN Size = 0;  // bytes of a value (variable width: the most, terminator included)
  SQLLEN Len = 0;   // length or indicator written by the driver
  std::vector<unsigned char> Buffer;
};

// A column of unbounded or large size, read after each fetch with SQLGetData, in pieces.
class NonBindableColumn final : public Column {
 public:
  explicit NonBindableColumn(BaseColumn base) : base_(std::move(base)) {}
  [[nodiscard]] utils::Result<bool> Bind(SQLHSTMT /*h*/, int /*index*/) override { return false; }
  [[nodiscard]] const std::string& Name() const override { return base_.name; }
  [[nodiscard]] utils::Result<sql::Value> Value(SQLHSTMT h, int index) override;

  BaseColumn base_;
};

// Describes result column `index` (from 0) and makes the column that reads it.
[[nodiscard]] utils::Result<std::unique_ptr<Column>> NewColumn(SQLHSTMT h, int index);

// A column for a character or binary C type with the reported size `size` in characters.
[[nodiscard]] std::unique_ptr<Column> NewVariableWidthColumn(BaseColumn base, SQLULEN size);

// Describes the result columns of an executed statement and binds those that can be bound.
[[nodiscard]] utils::Result<std::vector<std::unique_ptr<Column>>> BindColumns(SQLHSTMT h);

}  // namespace qivo::odbc

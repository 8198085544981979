#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbf/sql/result_rows.hpp"
#include "dbf/sql/statement.hpp"
#include "dbf/table/error.hpp"
#include "dbf/table/index_cache.hpp"
#include "dbf/table/lock.hpp"
#include "dbf/table/table.hpp"
#include "dbf/table/value.hpp"

namespace qivo::dbf::sql {

// The settings of one connection: the folder of free tables and what SET commands changed.
struct Session {
  std::filesystem::path folder;
  LockPolicy locks;
  bool hideDeleted = true;    // DELETED=YES, SET DELETED ON
  bool nullDefaults = false;  // NULL=YES: fields an INSERT leaves out become NULL where allowed
  // What the connection keeps of the indexes it used; shared by the copies of its session.
  std::shared_ptr<IndexCache> indexes = std::make_shared<IndexCache>();
};

// The kind of a result column or parameter, close to the ODBC SQL types the driver reports.
enum class ColumnKind {
  kChar,        // C
  kVarChar,     // V
  kLongChar,    // M
  kBinary,      // C NOCPTRANS
  kVarBinary,   // Q
  kLongBinary,  // G, P, W, binary M
  kDecimal,     // N, F, Y
  kInteger,     // I, COUNT
  kDouble,      // B, SUM
  kDate,        // D
  kTimestamp,   // T
  kBit,         // L
};

struct ColumnInfo {
  std::string name;
  ColumnKind kind = ColumnKind::kChar;
  std::uint32_t size = 0;  // characters, digits or bytes
  int decimals = 0;
  bool nullable = false;
};

struct ResultSet {
  std::vector<ColumnInfo> columns;
  ResultRows rows;
};

// Something the statement did that its caller should hear of, although it succeeded.
enum class WarningKind {
  kCharactersReplaced,  // characters the code page lacks were stored as '?'
  kTableRecovered,      // the table was made whole from the journal of a change cut short
};

struct Warning {
  WarningKind kind;
  std::string message;
};

struct Outcome {
  std::optional<ResultSet> resultSet;  // SELECT
  std::int64_t rowCount = 0;           // records read, added, changed or deleted
  std::vector<Warning> warnings;
};

// The free table `name` ("arts" or "arts.dbf", any letter case) of the session's folder; names
// that would reach outside the folder are refused.
Result<Table> OpenTable(const Session& session, const std::string& name, Table::Access access);

// The table's header with the long field names its database container gives them (reads see
// those names, as FoxPro shows them); the header itself for a free table.
Result<TableHeader> HeaderWithLongNames(const Table& table);

// Runs `statement` with `parameters` (one per marker, in order).
Result<Outcome> Execute(Session& session, const Statement& statement,
                        const std::vector<Value>& parameters);

// The result columns a SELECT will have (empty for other statements), without running it.
Result<std::vector<ColumnInfo>> DescribeColumns(const Session& session, const Statement& statement);

// What each parameter marker stands for, from the column it is compared with or stored in;
// a marker with no such column is described as variable-length text.
Result<std::vector<ColumnInfo>> DescribeParameters(const Session& session,
                                                   const ParsedStatement& parsed);

}  // namespace qivo::dbf::sql

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "dbschema/dbschema.hpp"
#include "location/dbf_values.hpp"
#include "location/events.hpp"
#include "location/ports.hpp"
#include "observe/dbf_mends.hpp"
#include "observe/histogram.hpp"
#include "plugin/contract.hpp"
#include "sql/pool.hpp"
#include "sql/value.hpp"
#include "utils/error.hpp"

namespace qivo::location {

// What getKeys builds from an action's "keys": `a`,`b` / ?,? and the converted values.
struct KeysParts {
  std::string keysColumns;
  std::string keysVals;
  std::vector<DbfValue> keysParams;
};

// What getFlds builds from an action's "flds": ,`c`,`d` / ,?,? / `c`=?,`d`=? and the values.
struct FldsParts {
  std::string fldsColumns;
  std::string fldsVals;
  std::string fldsSet;
  std::vector<DbfValue> fldsParams;
};

// One statement of the DBF applier with its parameters.
struct DbfStatement {
  std::string query;
  std::vector<DbfValue> params;
  friend bool operator==(const DbfStatement&, const DbfStatement&) = default;
};

// The DBF side of a location: the folder of its FoxPro tables and the schema map. It writes the
// events of other sites into the tables the desktop software works on, through the FoxPro ODBC
// driver. Its pool on the folder is opened by the first operation that needs it and kept (and
// shared by copies of the side) until the last copy goes: opening one per operation cost a
// connection and a statement several times per event.
//
// The table name and the dbf expression of an action go into the statement text bare (FoxPro
// compares with the expression itself), and they come from other sites through the central
// service; only a plain table name and column names joined by "+" are accepted, anything else
// fails the action before any statement runs.
class DbfSide : public DbfApplier {
 public:
  DbfSide();

  std::string DirDBF;
  std::shared_ptr<const dbschema::MapTables> MapTables;
  // Where the kept pool records how long its statements take; none when null. Set before use.
  std::shared_ptr<observe::Histogram> StatementTimes;
  // Where the side counts the tables it mends by itself (journals recovered, indexes rebuilt);
  // none when null. Set before use.
  std::shared_ptr<observe::DbfMends> Mends;

  // Carries the event's actions out in document order, one statement each, then, for an
  // "ACTEXIST" event of the kind "remoto", recomputes the global stock of every article named by
  // a "numart" key. Every failure is written to the error log and returned; the actions before a
  // failing one stay written, and `progress` says how many they are. The first
  // `progress.actionsDone` actions are taken as written already and skipped (the stock
  // recomputation, which only reads and writes totals, always runs); each append is announced to
  // `progress.keep` before it runs, and one that a cut-short try left landed is not run again
  // (DbfProgress).
  [[nodiscard]] utils::Status ProcessEvent(const Event& event,
                                           const plugin::TipoProcesamiento& tipoProcesamiento,
                                           DbfProgress& progress) override;
  // The whole event, with nothing skipped.
  [[nodiscard]] utils::Status ProcessEvent(const Event& event,
                                           const plugin::TipoProcesamiento& tipoProcesamiento);

  // The stock of an article summed over its rows in multialm; 0 when it has none.
  [[nodiscard]] utils::Result<double> CalcularExistenciaGlobal(const std::string& numart);
  // Writes the stock into the article's row of arts.
  [[nodiscard]] utils::Status ActualizarExistenciaGlobal(const std::string& numart,
                                                         double existencia);

  // The conversion of an action's texts by the schema map.
  [[nodiscard]] DbfValues Values() const { return DbfValues(MapTables.get()); }

  [[nodiscard]] utils::Result<KeysParts> getKeys(const Action& action) const;
  [[nodiscard]] utils::Result<FldsParts> getFlds(const Action& action) const;
  // Whether a row of the action's table matches its dbf expression (a query on the location's
  // DBF pool, before the action's own statement).
  [[nodiscard]] utils::Result<bool> recordExists(const Action& action) const;

  // The statement of one action before it runs; none when the action has nothing to change (a
  // write with no fields on a row that exists). `rowExists` is asked only for a write naming its
  // row through "dbf". getKeys and getFlds log their own errors; the others are only returned.
  [[nodiscard]] utils::Result<std::optional<DbfStatement>> PlanAction(
      const Action& action, const std::function<utils::Result<bool>()>& rowExists) const;

 private:
  struct PoolSlot;
  // The pool on DirDBF, opened on first use; a failure to open is reported under `modulo` at
  // `where` and returned, and the next call tries again.
  [[nodiscard]] utils::Result<std::shared_ptr<sql::Pool>> pool(
      std::string_view modulo, std::source_location where = std::source_location::current()) const;

  std::shared_ptr<PoolSlot> poolSlot_;

  // After a statement (a write, or a search that landed on records whose data no longer give the
  // key) refused because table `table`'s index does not match its records: rebuilds the index
  // when the location may (AutoReindexAllowed), and the caller runs the statement again once;
  // otherwise, or when the rebuild fails, `refused` with the way to mend it by hand.
  [[nodiscard]] utils::Status mendIndex(const std::string& table,
                                        const utils::Error& refused) const;
  // Runs `statement` on table `table`; when it is refused because the table's index does not
  // match its records, mends the index (mendIndex) and runs it once more.
  template <class Statement>
  auto mendingIndex(const std::string& table, const Statement& statement) const
      -> decltype(statement());
};

}  // namespace qivo::location

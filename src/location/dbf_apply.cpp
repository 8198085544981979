// Writing the events of other sites into the location's FoxPro tables, and the DBF half of the
// global stock recomputation.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <source_location>

#include "location/dbf.hpp"
#include "location/dbf_mend.hpp"
#include "location/mysql.hpp"
#include "location/stock.hpp"
#include "sql/odbc/db_odbc.hpp"
#include "utils/log.hpp"

namespace qivo::location {
namespace {

using utils::Error;
using utils::Result;
using utils::Status;

// The == is FoxPro's exact comparison; a plain = can match on a shared beginning there. Without
// matching rows the SUM is NULL, which CalcularExistenciaGlobal turns into 0.
constexpr std::string_view kSumExistencia =
    "SELECT SUM(existencia)\n\t\tFROM multialm WHERE numart == ?";
constexpr std::string_view kUpdateExistencia = "UPDATE arts SET existencia=? WHERE numart == ?";

std::string backquoted(const std::string& name) { return "`" + name + "`"; }

using Planned = Result<std::optional<DbfStatement>>;

Planned statement(std::string query, std::vector<DbfValue> params) {
  return std::optional<DbfStatement>(DbfStatement{std::move(query), std::move(params)});
}

// A success holding an empty optional: ProcessEvent runs nothing for it, yet counts the action as
// done.
Planned nothingToRun() { return std::optional<DbfStatement>(); }

// One of the two attributes is enough. A write with a value but no expression then fails in
// CheckDbfExpression instead of being taken for an insert.
bool namesRow(const Action& action) {
  return action.Dbf && (!action.Dbf->AttrFld.empty() || !action.Dbf->AttrVal.empty());
}

// A write that adds a record without naming it: run twice, it adds two.
bool isAppend(const Action& action) {
  return action.AttrCmd == "write" && action.AttrTbl != "cia" && !namesRow(action);
}

// The stock operations find an article by its key right-aligned to the column's width, as the
// desktop software keeps it.
Result<std::string> stockKey(const dbschema::MapTables* mapTables, const std::string& table,
                             const std::string& numart) {
  const dbschema::Column* column = nullptr;
  if (mapTables != nullptr) {
    if (auto t = mapTables->find(table); t != mapTables->end()) {
      if (auto c = t->second.find("numart"); c != t->second.end()) column = &c->second;
    }
  }
  if (column == nullptr) {
    return Error("El esquema no tiene informacion de la columna numart en la tabla " + table);
  }
  // With a Len of 8, the key "123" becomes five blanks and "123".
  return PadDbfLeft(numart, column->Len);
}

}  // namespace

Result<KeysParts> DbfSide::getKeys(const Action& action) const {
  KeysParts parts;
  if (!action.Keys || action.Keys->Attrs.empty()) return parts;
  for (const XmlAttr& attr : action.Keys->Attrs) {
    if (!parts.keysColumns.empty()) {
      parts.keysColumns += ",";
      parts.keysVals += ",";
    }
    parts.keysColumns += backquoted(attr.Name.Local);
    parts.keysVals += "?";
    auto value = Values().Of(attr, action.AttrTbl);
    if (!value) {
      utils::CtlError(value.error(), "qivo::location::odbc.getKeys");
      return value.error();
    }
    parts.keysParams.push_back(std::move(*value));
  }
  return parts;
}

Result<FldsParts> DbfSide::getFlds(const Action& action) const {
  FldsParts parts;
  if (!action.Flds || action.Flds->Attrs.empty()) return parts;
  for (const XmlAttr& attr : action.Flds->Attrs) {
    const std::string name = backquoted(attr.Name.Local);
    parts.fldsColumns += "," + name;
    parts.fldsVals += ",?";
    if (!parts.fldsSet.empty()) parts.fldsSet += ",";
    parts.fldsSet += name + "=?";
    auto value = Values().Of(attr, action.AttrTbl);
    if (!value) {
      utils::CtlError(value.error(), "qivo::location::odbc.getFlds");
      return value.error();
    }
    parts.fldsParams.push_back(std::move(*value));
  }
  return parts;
}

Result<std::optional<DbfStatement>> DbfSide::PlanAction(
    const Action& action, const std::function<Result<bool>()>& rowExists) const {
  const std::string& n = action.AttrTbl;
  if (auto checked = CheckDbfTableName(n); !checked) return checked.error();
  auto keys = getKeys(action);
  if (!keys) return keys.error();
  auto flds = getFlds(action);
  if (!flds) return flds.error();
  const std::string t = backquoted(n);
  const std::string e = action.Dbf ? action.Dbf->AttrFld : std::string();
  const std::string v = action.Dbf ? action.Dbf->AttrVal : std::string();

  // The insert of a missing row holds its keys and its fields; an append (an action that names
  // no row) holds its fields only, since the keys of such a table may be what the table itself
  // assigns (an autoincrement field refuses a value). A key list that is empty leaves no stray
  // comma behind.
  const auto insert = [&](bool withKeys) -> Planned {
    const KeysParts none;
    const KeysParts& k = withKeys ? *keys : none;
    std::string columns = k.keysColumns + flds->fldsColumns;
    std::string values = k.keysVals + flds->fldsVals;
    if (k.keysColumns.empty() && !columns.empty()) {
      columns.erase(0, 1);
      values.erase(0, 1);
    }
    if (columns.empty()) {
      return Error("La accion de escritura en la tabla '" + n + "' no tiene columnas que escribir");
    }
    std::vector<DbfValue> params = k.keysParams;
    params.insert(params.end(), flds->fldsParams.begin(), flds->fldsParams.end());
    return statement("INSERT INTO " + t + " (" + columns + ") VALUES (" + values + ")",
                     std::move(params));
  };

  if (action.AttrCmd == "write") {
    if (n == "cia") {
      if (flds->fldsSet.empty()) return nothingToRun();
      return statement("UPDATE " + t + " SET " + flds->fldsSet, flds->fldsParams);
    }
    if (!namesRow(action)) return insert(false);
    if (auto checked = CheckDbfExpression(n, e); !checked) return checked.error();
    auto exists = rowExists();
    if (!exists) return exists.error();
    if (!*exists) return insert(true);
    // The row is there and the action names nothing else to change.
    if (flds->fldsSet.empty()) return nothingToRun();
    auto value = Values().FromExpression(n, e, v);
    if (!value) return value.error();
    std::vector<DbfValue> params = flds->fldsParams;
    params.push_back(std::move(*value));
    return statement("UPDATE " + t + " SET " + flds->fldsSet + " WHERE " + e + " == ?",
                     std::move(params));
  }
  if (action.AttrCmd == "delete") {
    if (auto checked = CheckDbfExpression(n, e); !checked) return checked.error();
    auto value = Values().FromExpression(n, e, v);
    if (!value) return value.error();
    return statement("DELETE FROM " + n + " WHERE " + e + " == ?", {std::move(*value)});
  }
  // The MySQL applier refuses such an event first; should one get here, it is not skipped.
  return UnknownCommandError(action.AttrCmd);
}

// The kept pool of a side and the lock its opening takes.
struct DbfSide::PoolSlot {
  std::mutex mutex;
  std::shared_ptr<sql::Pool> pool;  // guarded by mutex
  PoolSlot() = default;
  // Not copyable, since the destructor closes the pool and a second slot would close it under the
  // first. Copies of a DbfSide share one slot through poolSlot_.
  PoolSlot(const PoolSlot&) = delete;
  PoolSlot& operator=(const PoolSlot&) = delete;
  ~PoolSlot() {
    if (pool != nullptr) (void)pool->Close();
  }
};

DbfSide::DbfSide() : poolSlot_(std::make_shared<PoolSlot>()) {}

// A failure to open is reported again at the caller's place, as every operation here reports the
// errors it returns.
Result<std::shared_ptr<sql::Pool>> DbfSide::pool(std::string_view modulo,
                                                 std::source_location where) const {
  const std::lock_guard lock(poolSlot_->mutex);
  if (poolSlot_->pool == nullptr) {
    // Changes a writer cut short (the agent killed, the power lost) are completed before the
    // location writes anything: FoxPro users see whole tables as soon as the location runs.
    RecoverDbfFolder(DirDBF, Mends.get());
    auto opened = odbc::OpenODBC(DirDBF);
    if (!opened) return utils::Reported(opened.error(), modulo, where);
    poolSlot_->pool = std::move(*opened);
    poolSlot_->pool->SetStatementTimes(StatementTimes);
  }
  return poolSlot_->pool;
}

utils::Status DbfSide::mendIndex(const std::string& table, const utils::Error& refused) const {
  const auto byHand = [&](const std::string& why) {
    return utils::Error(utils::ErrorKind::kStaleIndex,
                        fmt::format("{}\n{}: ejecute dbf-reindex {}.dbf", refused.message(), why,
                                    (std::filesystem::path(DirDBF) / table).string()));
  };
  if (!AutoReindexAllowed()) return byHand("QIVOSYNC_DBF_AUTO_REINDEX esta desactivado");
  if (auto rebuilt = ReindexDbfTable(DirDBF, table, Mends.get()); !rebuilt) {
    return byHand(rebuilt.error().message());
  }
  return {};
}

template <class Statement>
auto DbfSide::mendingIndex(const std::string& table, const Statement& statement) const
    -> decltype(statement()) {
  auto done = statement();
  if (done || done.error().kind() != utils::ErrorKind::kStaleIndex) return done;
  if (auto mended = mendIndex(table, done.error()); !mended) return mended.error();
  return statement();
}

Result<bool> DbfSide::recordExists(const Action& action) const {
  const std::string& n = action.AttrTbl;
  const std::string e = action.Dbf ? action.Dbf->AttrFld : std::string();
  if (auto checked = CheckDbfTableName(n); !checked) return checked.error();
  if (auto checked = CheckDbfExpression(n, e); !checked) return checked.error();
  auto opened = pool("qivo::location::odbc.recordExists");
  if (!opened) return opened.error();
  sql::Pool& db = **opened;
  auto value = Values().FromExpression(n, e, action.Dbf->AttrVal);
  if (!value) return value.error();
  const std::string query = "SELECT COUNT(1) FROM " + n + " WHERE " + e + " == ?";
  auto rows = mendingIndex(n, [&] { return db.Query(query, {*value}); });
  if (!rows) {
    utils::CtlError(rows.error(), "qivo::location::odbc.recordExists");
    return rows.error();
  }
  std::int64_t count = 0;
  for (;;) {
    auto next = rows->Next();
    if (!next) {
      utils::CtlError(next.error(), "qivo::location::odbc.recordExists");
      return next.error();
    }
    if (!*next) break;
    auto read = rows->Values().empty() ? Result<std::int64_t>(Error("sql: no columns"))
                                       : sql::AsInt64(rows->Values().front());
    if (!read) {
      utils::CtlError(read.error(), "qivo::location::odbc.recordExists");
      return read.error();
    }
    count = *read;
  }
  return count > 0;
}

Status DbfSide::ProcessEvent(const Event& read, const plugin::TipoProcesamiento& tipoProcesamiento,
                             DbfProgress& progress) {
  const EventXML& event = read.document;
  auto opened = pool("qivo::location::odbc.ProcessEvent");
  if (!opened) return opened.error();
  sql::Pool& db = **opened;
  progress.actionsDone = std::min(progress.actionsDone, event.Actions.size());
  const std::size_t first = progress.actionsDone;
  const std::int64_t recordsBeforeFirst = progress.recordsBeforeAppend;
  bool appended = false;
  for (std::size_t i = first; i < event.Actions.size(); ++i) {
    const Action& action = event.Actions[i];
    if (isAppend(action)) {
      if (auto checked = CheckDbfTableName(action.AttrTbl); !checked) {
        utils::CtlError(checked.error(), "qivo::location::odbc.ProcessEvent");
        return checked.error();
      }
      auto records = DbfRecordCount(DirDBF, action.AttrTbl);
      if (!records) {
        utils::CtlError(records.error(), "qivo::location::odbc.ProcessEvent");
        return records.error();
      }
      appended = true;
      if (i == first && recordsBeforeFirst >= 0 && *records > recordsBeforeFirst) {
        // The earlier try was cut short after this append reached its table.
        progress.actionsDone = i + 1;
        progress.recordsBeforeAppend = -1;
        continue;
      }
      progress.actionsDone = i;
      progress.recordsBeforeAppend = *records;
      if (progress.keep) {
        if (auto kept = progress.keep(progress); !kept) return kept;
      }
    }
    auto plan = PlanAction(action, [&] { return recordExists(action); });
    if (!plan) {
      utils::CtlError(plan.error(), "qivo::location::odbc.ProcessEvent");
      return plan.error();
    }
    if (*plan) {
      auto done =
          mendingIndex(action.AttrTbl, [&] { return db.Exec((*plan)->query, (*plan)->params); });
      if (!done) {
        utils::CtlError(done.error(), "qivo::location::odbc.ProcessEvent");
        return done.error();
      }
    }
    progress.actionsDone = i + 1;
    progress.recordsBeforeAppend = -1;
    if (progress.keep && progress.actionsDone % kDbfProgressEvery == 0) {
      if (auto kept = progress.keep(progress); !kept) return kept;
    }
  }
  // Every action written: a try that meets the event again skips them all, instead of taking an
  // append as written only because its table grew, or of checking thousands of records again.
  if (progress.keep && (appended || event.Actions.size() - first >= kDbfProgressEvery)) {
    if (auto kept = progress.keep(progress); !kept) return kept;
  }
  if (event.Type != "ACTEXIST" || tipoProcesamiento != plugin::kProcesamientoRemoto) return {};
  return RecalcularExistencias(*this, event, "qivo::location::odbc.ProcessEvent");
}

Status DbfSide::ProcessEvent(const Event& event,
                             const plugin::TipoProcesamiento& tipoProcesamiento) {
  DbfProgress whole;
  return ProcessEvent(event, tipoProcesamiento, whole);
}

Result<double> DbfSide::CalcularExistenciaGlobal(const std::string& numart) {
  auto opened = pool("qivo::location::odbc.CalcularExistenciaGlobal");
  if (!opened) return opened.error();
  sql::Pool& db = **opened;
  auto key = stockKey(MapTables.get(), "multialm", numart);
  if (!key) return key.error();
  auto row = mendingIndex("multialm", [&] { return db.QueryRow(kSumExistencia, {*key}); });
  if (!row) return row.error();
  if (row->size() != 1) return Error("sql: expected 1 destination arguments in Scan");
  // An article without rows in multialm has no stock anywhere: 0, as on the MySQL side.
  if (sql::IsNull(row->front())) return 0.0;
  return sql::AsDouble(row->front());
}

Status DbfSide::ActualizarExistenciaGlobal(const std::string& numart, double existencia) {
  auto opened = pool("qivo::location::odbc.ActualizarExistenciaGlobal");
  if (!opened) return opened.error();
  sql::Pool& db = **opened;
  auto key = stockKey(MapTables.get(), "arts", numart);
  if (!key) return key.error();
  auto done = mendingIndex("arts", [&] { return db.Exec(kUpdateExistencia, {existencia, *key}); });
  if (!done) return done.error();
  return {};
}

}  // namespace qivo::location

/*
 * Turns the actions of an event into MySQL statements and runs them in a transaction, together
 * with the record that the event was applied. PlanAction only builds text and parameters;
 * processAction runs the plan on the executor it is given, and applyIn repeats that per action and
 * then recomputes stock for events of type ACTEXIST. The entry points for a single event differ
 * only in the mark they hand to processEvent, which begins, applies, marks and commits.
 * ProcessLocalEvents does the same for a run of events with one shared mark statement. The
 * remaining methods work straight on the pool, outside these transactions.
 */
#include <fmt/format.h>

#include "location/mysql.hpp"
#include "location/stock.hpp"
#include "sql/mysql_quote.hpp"
#include "sql/value.hpp"
#include "utils/log.hpp"

namespace qivo::location {
namespace {

using sql::QuoteMySqlIdentifier;
using utils::Error;
using utils::Result;
using utils::Status;

// SUM over no rows gives NULL, so IFNULL makes an article without rows in multialm count as 0
// instead of failing the conversion to a number.
constexpr std::string_view kCalcularExistencia =
    "SELECT IFNULL(SUM(existencia),0)existencia\n\t\tFROM multialm WHERE numart=?";
constexpr std::string_view kActualizarExistencia =
    "UPDATE arts\n\t\tSET existencia=?\n\t\tWHERE numart=?";
constexpr std::string_view kCountCia = "SELECT COUNT(*) FROM cia";
constexpr std::string_view kProcessEventModulo = "qivo::location::mySql.ProcessEvent";

// Ends a transaction whose work failed; a rollback that fails is logged (the connection is
// dropped then).
void rollBack(sql::Tx& tx) {
  if (auto undone = tx.Rollback(); !undone) utils::CtlError(undone.error(), kProcessEventModulo);
}

// "a,b" from the non-empty pieces.
std::string joinLists(const std::string& first, const std::string& second) {
  // An empty side must add no comma: "" and "`b`=?" give "`b`=?", while "`a`=?" and "`b`=?" give
  // "`a`=?,`b`=?".
  if (first.empty()) return second;
  if (second.empty()) return first;
  return first + "," + second;
}

// K, C and F of an action with their values.
struct Columns {
  std::string assignKeys;  // `a`=?,`b`=?
  std::string condition;   // `a`=? AND `b`=?
  std::string assignFields;
  // Values stand in the order of the placeholders in assignKeys and condition, so the same list
  // serves either text.
  std::vector<sql::Value> keyValues;
  // One value per placeholder of assignFields, in the same order; a NULL takes its place in the
  // list like any other value.
  std::vector<sql::Value> fieldValues;
};

// Walks the keys and then the fields, adding one placeholder and one value per attribute so that
// text and parameters stay aligned. Names cannot be bound as parameters, so they are quoted into
// the text, while values travel only as parameters. A null mapTables turns off both the schema
// lookup and the date rule below. Keys are not looked up in the schema; a field that is not found
// there ends the whole collection with an error.
Result<Columns> collectColumns(const Action& action, const std::string& table,
                               const dbschema::MapTables* mapTables) {
  Columns columns;
  if (action.Keys) {
    for (const XmlAttr& attr : action.Keys->Attrs) {
      const std::string name = QuoteMySqlIdentifier(attr.Name.Local);
      // Tested before this key is appended, so the separators go in front of the second and later
      // keys only.
      if (!columns.assignKeys.empty()) {
        columns.assignKeys += ",";
        columns.condition += " AND ";
      }
      columns.assignKeys += name + "=?";
      columns.condition += name + "=?";
      columns.keyValues.emplace_back(attr.Value);
    }
  }
  if (action.Flds) {
    for (const XmlAttr& attr : action.Flds->Attrs) {
      if (!columns.assignFields.empty()) columns.assignFields += ",";
      columns.assignFields += QuoteMySqlIdentifier(attr.Name.Local) + "=?";
      if (mapTables != nullptr) {
        const dbschema::Column* column = dbschema::FindColumn(*mapTables, table, attr.Name.Local);
        if (column == nullptr) return dbschema::NotInSchema(*mapTables, table, attr.Name.Local);
        // An empty text is no date for MySQL, so it is stored as NULL. The continue skips the
        // ordinary append below; without it this placeholder would get two values and the later
        // ones would shift.
        if (column->Type == "date" && attr.Value.empty()) {
          columns.fieldValues.emplace_back(sql::Null{});
          continue;
        }
      }
      columns.fieldValues.emplace_back(attr.Value);
    }
  }
  return columns;
}

// The global stock operations on the statements' executor: the pool, or the event's transaction.
struct MySqlStock {
  sql::Executor& db;

  // Sums the stock of one article over its rows in multialm. Run on the event's transaction, it
  // also sees what the event's own actions have just written.
  Result<double> CalcularExistenciaGlobal(const std::string& numart) {
    auto row = db.QueryRow(kCalcularExistencia, {numart});
    if (!row) return row.error();
    // Checked before front() is used, which needs a row with at least one column.
    if (row->size() != 1) return Error("sql: expected 1 destination arguments in Scan");
    return sql::AsDouble(row->front());
  }

  Status ActualizarExistenciaGlobal(const std::string& numart, double existencia) {
    // The parameters follow the placeholders of the statement: the new stock first, the article
    // second.
    auto done = db.Exec(kActualizarExistencia, {existencia, numart});
    if (!done) return done.error();
    return {};
  }
};

// Takes the first list by value and extends that copy, so the caller's list stays intact and the
// same list may be passed for both arguments.
std::vector<sql::Value> concat(std::vector<sql::Value> first,
                               const std::vector<sql::Value>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

}  // namespace

Error UnknownCommandError(std::string_view command) {
  return Error(utils::ErrorKind::kUnknownCommand,
               "El tipo de comando '" + std::string(command) + "' No esta comtemplado");
}

// Maps eight-character names that contain "cfdi" to the one table cfdi: "cfdi0001" becomes "cfdi",
// while "cfdi" itself and longer names pass unchanged. The schema lookup uses the mapped name too.
std::string MySqlTableName(std::string_view attrTbl) {
  if (attrTbl.size() == 8 && attrTbl.find("cfdi") != std::string_view::npos) return "cfdi";
  return std::string(attrTbl);
}

// Chooses the statement for an action without touching the database itself; the one fact it may
// need, the row count of cia, comes through ciaRows. Columns are collected before the command is
// looked at, so an unknown command with a field missing from the schema returns the schema error.
Result<PlannedStatement> PlanAction(const Action& action, const dbschema::MapTables* mapTables,
                                    const std::function<Result<std::int64_t>()>& ciaRows) {
  const std::string table = MySqlTableName(action.AttrTbl);
  auto columns = collectColumns(action, table, mapTables);
  if (!columns) return columns.error();
  const std::string t = QuoteMySqlIdentifier(table);
  // The row a write leaves behind holds every column the action names, keys included.
  const std::string assignAll = joinLists(columns->assignKeys, columns->assignFields);
  std::vector<sql::Value> allValues = concat(columns->keyValues, columns->fieldValues);

  if (action.AttrCmd == "write") {
    // The row count decides here instead of a key: 0 rows leads to an INSERT, 1 or more to an
    // UPDATE. That UPDATE has no WHERE, so it writes to whatever rows the table holds. ciaRows is
    // called in this branch alone, which spares other actions the query.
    if (table == "cia") {
      auto rows = ciaRows();
      if (!rows) return rows.error();
      if (*rows == 0)
        return PlannedStatement{"INSERT INTO " + t + " SET " + assignAll + ";", allValues};
      return PlannedStatement{"UPDATE " + t + " SET " + assignAll + ";", allValues};
    }
    // Either attribute being non-empty is enough to make the write an upsert; otherwise it is a
    // plain INSERT, which fails on a duplicate key.
    const bool namesRow =
        action.Dbf && (!action.Dbf->AttrFld.empty() || !action.Dbf->AttrVal.empty());
    if (namesRow) {
      // The assignments appear twice in the text, so the values are bound twice. Key numart=A1
      // with field linea=7 gives `numart`=?,`linea`=? in both halves and the parameters A1, 7, A1,
      // 7.
      return PlannedStatement{
          "INSERT INTO " + t + " SET " + assignAll + " ON DUPLICATE KEY UPDATE " + assignAll + ";",
          concat(allValues, allValues)};
    }
    return PlannedStatement{"INSERT INTO " + t + " SET " + assignAll + ";", allValues};
  }
  // Only the keys pick the rows; fields of the action do not enter the condition, and so their
  // values are not bound.
  if (action.AttrCmd == "delete") {
    return PlannedStatement{"DELETE FROM " + t + " WHERE " + columns->condition + ";",
                            columns->keyValues};
  }
  return UnknownCommandError(action.AttrCmd);
}

// Plans one action and runs it on the given executor, logging failures itself so that callers pass
// them on without a second report. The count query uses the same executor, so inside a transaction
// it sees a cia row inserted by an earlier action.
Status MySqlSide::processAction(sql::Executor& db, const Action& action) {
  // Set by the lambda through its reference capture, so the code after planning can tell a count
  // failure, already logged, from a planning error that still needs logging.
  bool countFailed = false;
  auto plan = PlanAction(
      action, CheckDataInSchema ? MapTables.get() : nullptr, [&]() -> Result<std::int64_t> {
        auto row = db.QueryRow(kCountCia);
        if (!row) {
          countFailed = true;
          utils::CtlError(row.error(), "qivo::location::mySql.processAction");
          return row.error();
        }
        // An empty row is turned into an error first, because front() must not be called on it.
        auto count = row->empty() ? Result<std::int64_t>(Error("sql: no columns"))
                                  : sql::AsInt64(row->front());
        if (!count) {
          countFailed = true;
          utils::CtlError(count.error(), "qivo::location::mySql.processAction");
        }
        return count;
      });
  if (!plan) {
    // An unknown command is returned without a report; the count reported its own failure.
    if (!countFailed && plan.error().kind() != utils::ErrorKind::kUnknownCommand) {
      utils::CtlError(plan.error(), "qivo::location::mySql.processAction");
    }
    return plan.error();
  }
  auto done = db.Exec(plan->query, plan->params);
  if (!done) {
    utils::CtlError(done.error(), "qivo::location::mySql.processAction");
    return done.error();
  }
  return {};
}

// The event is applied whole or not at all: its actions and the stock recomputation run in one
// transaction on one connection, so a failing action leaves nothing of the event behind and its
// retry does not insert the rows of the actions before it a second time.
Status MySqlSide::ProcessEvent(const Event& read) { return processEvent(read, nullptr); }

// The mark is a local that processEvent reads through a pointer; it lives until that call has
// returned.
Status MySqlSide::ProcessLocalEvent(const Event& read, std::int64_t queueId) {
  const PlannedStatement processed = ProcessedMark(queueId);
  return processEvent(read, &processed);
}

Status MySqlSide::ProcessRemoteEvent(const Event& read, std::int64_t id,
                                     const std::string& digest) {
  const PlannedStatement applied = RemoteAppliedMark(id, digest);
  return processEvent(read, &applied);
}

// Runs the actions in document order and stops at the first failure, leaving the rollback to the
// caller who owns the transaction.
Status MySqlSide::applyIn(sql::Executor& tx, const EventXML& event) {
  for (const Action& action : event.Actions) {
    if (auto ran = processAction(tx, action); !ran) return ran;
  }
  if (event.Type != "ACTEXIST") return {};
  // Bound to the transaction rather than the pool: another connection would not see the
  // uncommitted rows the actions above wrote, and the stock would be computed from old data.
  MySqlStock stock{tx};
  return RecalcularExistencias(stock, event, kProcessEventModulo);
}

// `done`, when given, runs last in the transaction: the record that the event is applied commits
// with its effect or not at all.
Status MySqlSide::processEvent(const Event& read, const PlannedStatement* done) {
  auto tx = DB->Begin();
  if (!tx) return utils::Reported(tx.error(), kProcessEventModulo);
  // Gathers work and mark into one status so that a failure of either reaches the single rollback
  // below. Errors from applyIn are passed on as they are; only a failed mark is reported here.
  auto applied = [&]() -> Status {
    if (auto ran = applyIn(*tx, read.document); !ran) return ran;
    if (done == nullptr) return {};
    if (auto marked = tx->Exec(done->query, done->params); !marked) {
      return utils::Reported(marked.error(), kProcessEventModulo);
    }
    return {};
  }();
  if (!applied) {
    rollBack(*tx);
    return applied;
  }
  if (auto committed = tx->Commit(); !committed) {
    return utils::Reported(committed.error(), kProcessEventModulo);
  }
  return {};
}

// The events' effects and their marks commit together, so a crash leaves a run either applied and
// marked or neither, as it leaves a single event.
std::optional<GroupFailure> MySqlSide::ProcessLocalEvents(std::span<const QueuedEvent> events) {
  auto tx = DB->Begin();
  // With no transaction begun nothing has run, and the failure is put down to the first event.
  if (!tx) return GroupFailure{0, utils::Reported(tx.error(), kProcessEventModulo)};
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (auto ran = applyIn(*tx, events[i].event->document); !ran) {
      // Undoes the events before this one as well; index i tells the caller which one stopped the
      // run.
      rollBack(*tx);
      return GroupFailure{i, ran.error()};
    }
  }
  const std::int64_t first = events.front().queueId;
  const std::int64_t last = events.back().queueId;
  const auto marks = [&]() -> Status {
    std::string query(kMarkEventsAsProcessed);
    std::vector<sql::Value> ids;
    ids.reserve(events.size());
    for (const QueuedEvent& queued : events) {
      // ids is still empty at the first event, so three events produce "?, ?, ?" with three ids in
      // the same order.
      query += ids.empty() ? "?" : ", ?";
      ids.emplace_back(queued.queueId);
    }
    query += kMarkEventsAsProcessedEnd;
    auto marked = tx->Exec(query, ids);
    if (!marked) return marked.error();
    const auto& rows = marked->RowsAffected();
    if (!rows) return rows.error();
    // The statement matches only events not yet processed, so the count must equal the group's
    // size. If one of three was already marked, 2 rows are affected and the run is rolled back,
    // which keeps that event from being applied twice.
    if (*rows == static_cast<std::int64_t>(events.size())) return {};
    return Error(
        fmt::format("se marcaron {} de {} eventos ({} a {})", *rows, events.size(), first, last));
  }();
  if (!marks) {
    rollBack(*tx);
    // The group's size as index means that no single event is to blame: with three events, at is
    // 3.
    return GroupFailure{events.size(), utils::Reported(marks.error(), kProcessEventModulo)};
  }
  if (auto committed = tx->Commit(); !committed) {
    return GroupFailure{events.size(), utils::Reported(committed.error(), kProcessEventModulo)};
  }
  return std::nullopt;
}

PlannedStatement MySqlSide::ProcessedMark(std::int64_t idEvent) {
  return PlannedStatement{std::string(kMarkEventAsProcessed), {idEvent}};
}

PlannedStatement MySqlSide::RemoteAppliedMark(std::int64_t id, const std::string& digest) {
  return PlannedStatement{std::string(kMarkRemoteApplied), {id, digest}};
}

// Runs the create statement before reading, so the read comes after the table has been set up. No
// row yields a default RemoteApplied, which callers must tell apart from an error.
utils::Result<RemoteApplied> MySqlSide::GetRemoteApplied() {
  constexpr std::string_view kModulo = "qivo::location::mySql.GetRemoteApplied";
  if (auto created = DB->Exec(kCreateRemoteApplied); !created) {
    return utils::Reported(created.error(), kModulo);
  }
  auto row = DB->QueryRow(kReadRemoteApplied);
  if (!row) {
    if (sql::IsNoRows(row.error())) return RemoteApplied{};
    return utils::Reported(row.error(), kModulo);
  }
  if (row->size() != 4) {
    return utils::Reported(utils::Error("sql: expected 4 destination arguments in Scan"), kModulo);
  }
  // The positions are fixed: id, digest, actions done, record count. Conversions are checked in
  // that order, so the first bad column is the one reported.
  auto id = sql::AsInt64((*row)[0]);
  auto digest = sql::AsString((*row)[1]);
  auto done = sql::AsInt64((*row)[2]);
  auto records = sql::AsInt64((*row)[3]);
  if (!id) return utils::Reported(id.error(), kModulo);
  if (!digest) return utils::Reported(digest.error(), kModulo);
  if (!done) return utils::Reported(done.error(), kModulo);
  if (!records) return utils::Reported(records.error(), kModulo);
  return RemoteApplied{*id, std::move(*digest), *done, *records};
}

utils::Status MySqlSide::SetRemoteDbfProgress(const RemoteApplied& applied) {
  // The two progress values come first and the id with its digest last, the order in which the
  // statement's placeholders take them.
  auto done = DB->Exec(kRemoteDbfProgress,
                       {applied.DbfDone, applied.DbfRecords, applied.Id, applied.Digest});
  if (!done) return utils::Reported(done.error(), "qivo::location::mySql.SetRemoteDbfProgress");
  return {};
}

// Looks up one column of the first row whose field equals the value. The three names are quoted as
// identifiers and the value is bound. No match is a success with an empty string, whereas a NULL
// in the column is an error.
Result<std::string> MySqlSide::GetIDByValue(const std::string& fieldIdName,
                                            const std::string& tableName,
                                            const std::string& fieldName,
                                            const std::string& value) {
  auto row = DB->QueryRow("SELECT " + QuoteMySqlIdentifier(fieldIdName) + " FROM " +
                              QuoteMySqlIdentifier(tableName) + " WHERE " +
                              QuoteMySqlIdentifier(fieldName) + " = ? LIMIT 1",
                          {value});
  if (!row) {
    if (sql::IsNoRows(row.error())) return std::string();
    utils::CtlError(row.error(), "qivo::location::mySql.GetIDByValue");
    return row.error();
  }
  // The size is tested first so that front() is not reached on an empty row; the message is then
  // picked by the same test.
  if (row->size() != 1 || sql::IsNull(row->front())) {
    Error err("sql: Scan error on column index 0: converting NULL to string is unsupported");
    if (row->size() != 1) err = Error("sql: expected 1 destination arguments in Scan");
    utils::CtlError(err, "qivo::location::mySql.GetIDByValue");
    return err;
  }
  auto id = sql::AsString(row->front());
  if (!id) utils::CtlError(id.error(), "qivo::location::mySql.GetIDByValue");
  return id;
}

}  // namespace qivo::location

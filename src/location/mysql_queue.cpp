#include "location/mysql.hpp"
#include "utils/log.hpp"

namespace qivo::location {
namespace {

// Reports a failure where it arises and hands it on.
utils::Error logged(const utils::Error& err,
                    std::source_location where = std::source_location::current()) {
  utils::CtlError(err, where);
  return err;
}

utils::Status exec(sql::Pool& db, std::string_view query, std::vector<sql::Value> params,
                   std::source_location where = std::source_location::current()) {
  auto done = db.Exec(query, params);
  if (!done) return logged(done.error(), where);
  return {};
}

utils::Result<LocalEvent> readEvent(const sql::Row& row) {
  if (row.size() != 4) {
    return utils::Error("sql: expected " + std::to_string(row.size()) +
                        " destination arguments in Scan, not 4");
  }
  LocalEvent event;
  auto id = sql::AsInt64(row[0]);
  if (!id) return id.error().Wrap("sql: Scan error on column index 0, name \"id\": ");
  auto xml = sql::AsString(row[1]);
  if (!xml) return xml.error().Wrap("sql: Scan error on column index 1, name \"xml\": ");
  auto processed = sql::AsInt64(row[2]);
  if (!processed) {
    return processed.error().Wrap("sql: Scan error on column index 2, name \"processed\": ");
  }
  auto sent = sql::AsInt64(row[3]);
  if (!sent) return sent.error().Wrap("sql: Scan error on column index 3, name \"sent\": ");
  event.ID = *id;
  event.XML = std::move(*xml);
  event.MYSQLProc = static_cast<int>(*processed);
  event.SYNCSent = static_cast<int>(*sent);
  return event;
}

}  // namespace

utils::Result<std::vector<LocalEvent>> mySql::getEvents(std::string_view query,
                                                        const std::vector<sql::Value>& params) {
  auto rows = DB->Query(query, params);
  if (!rows) return logged(rows.error());
  std::vector<LocalEvent> events;
  for (;;) {
    auto more = rows->Next();
    if (!more) return logged(more.error());
    if (!*more) break;
    auto event = readEvent(rows->Values());
    if (!event) return logged(event.error());  // the rows close with their owner
    events.push_back(std::move(*event));
  }
  return events;
}

utils::Result<std::int64_t> mySql::InsertEvent(std::string_view xml) {
  auto done = DB->Exec(kInsertEvent, {std::string(xml)});
  if (!done) return logged(done.error());
  const auto& id = done->LastInsertId();
  if (!id) return logged(id.error());
  return *id;
}

utils::Result<std::vector<LocalEvent>> mySql::GetNotProcessedEvents() {
  return getEvents(kNotProcessedEvents, {});
}

utils::Result<std::vector<LocalEvent>> mySql::GetNotSentEventsBeforeFail(std::int64_t lastFailID) {
  return getEvents(kNotSentEventsBeforeFail, {lastFailID});
}

utils::Result<std::vector<LocalEvent>> mySql::GetAllNotSentEvents() {
  return getEvents(kAllNotSentEvents, {});
}

utils::Result<std::int64_t> mySql::GetLastEventIDFail() {
  auto row = DB->QueryRow(kLastEventIDFail);
  if (!row) {
    if (sql::IsNoRows(row.error())) return std::int64_t{0};
    return logged(row.error());
  }
  if (row->size() != 1)
    return logged(utils::Error("sql: expected 1 destination arguments in Scan"));
  auto id = sql::AsInt64((*row)[0]);
  if (!id) return logged(id.error());
  return *id;
}

utils::Status mySql::MarkEventAsProcessed(std::int64_t idEvent) {
  return exec(*DB, kMarkEventAsProcessed, {idEvent});
}

utils::Status mySql::MarkEventAsSent(std::int64_t idEvent) {
  return exec(*DB, kMarkEventAsSent, {idEvent});
}

utils::Status mySql::DebugEvents() { return exec(*DB, kDebugEvents, {}); }

utils::Status mySql::OptimizeTableEvents() { return exec(*DB, kOptimizeTableEvents, {}); }

}  // namespace qivo::location

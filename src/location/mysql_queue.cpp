/*
 * Runs the statements of the local event queue: inserts from the intake, ordered page reads for
 * the passes, marks, housekeeping and monitoring reads. Inserts and the passes' reads share
 * insertOrder_: an insert holds an Inserting while it is in flight, and getEvents and
 * GetLastEventIDFail hold a Reading. MySQL assigns an auto-increment id before the insert commits,
 * so without this a read could see event 8 while 7 is still on its way. Marks and monitoring reads
 * take no part in that ordering.
 */
#include "location/mysql_queue.hpp"

#include <boost/asio/post.hpp>

#include "sql/driver.hpp"
#include "sql/value.hpp"
#include "utils/log.hpp"

namespace qivo::location {
namespace {

// The default argument is evaluated at the call, so the log names the method that called exec and
// not this helper.
utils::Status exec(sql::Pool& db, std::string_view query, std::vector<sql::Value> params,
                   std::string_view modulo,
                   std::source_location where = std::source_location::current()) {
  auto done = db.Exec(query, params);
  if (!done) return utils::Reported(done.error(), modulo, where);
  return {};
}

// The queue reads use SELECT *, so this depends on the table's column order: id, xml, processed,
// sent. A table with a fifth column would fail the size check on each row.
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

utils::Result<std::vector<LocalEvent>> MySqlQueue::getEvents(
    std::string_view query, const std::vector<sql::Value>& params) {
  // Held until the method returns, so it covers fetching the rows as well as sending the query.
  InsertOrder::Reading reading(*insertOrder_);
  auto rows = DB->Query(query, params);
  if (!rows) return utils::Reported(rows.error(), "qivo::location::mySql.getEvents");
  std::vector<LocalEvent> events;
  for (;;) {
    auto more = rows->Next();
    // Next has three outcomes: an error, false at the end, or a row. An error midway drops the
    // events read so far, so a caller never takes a partial page for a complete one.
    if (!more) return utils::Reported(more.error(), "qivo::location::mySql.getEvents");
    if (!*more) break;
    auto event = readEvent(rows->Values());
    if (!event)
      return utils::Reported(event.error(),
                             "qivo::location::mySql.getEvents");  // the rows close with their owner
    events.push_back(std::move(*event));
  }
  return events;
}

utils::Result<std::int64_t> MySqlQueue::InsertEvent(std::string_view xml) {
  // Kept in a local so that it lasts through the Exec below. Null means the wait for a read to end
  // used up InsertLimit; the error then goes through insertedId to be logged like any other failed
  // insert.
  const auto inserting = insertOrder_->WaitInserting(InsertLimit);
  if (inserting == nullptr) return insertedId(sql::ErrNoAnswer(InsertLimit));
  return insertedId(intakePool().Exec(kInsertEvent, {std::string(xml)}));
}

void MySqlQueue::InsertEventAsync(const utils::Executors& executors, std::string xml,
                                  InsertDone done) {
  // Does not wait, so the calling thread is not blocked. When a read holds inserts back, the
  // waiting version runs on the blocking executor instead.
  std::shared_ptr<InsertOrder::Inserting> inserting = insertOrder_->TryInserting();
  if (inserting == nullptr) {
    boost::asio::post(executors.blocking, [this, xml = std::move(xml), done = std::move(done)] {
      done(InsertEvent(xml));
    });
    return;
  }
  std::vector<sql::Value> params;
  params.emplace_back(std::move(xml));
  intakePool().ExecAsync(executors, std::string(kInsertEvent), std::move(params),
                         [inserting = std::move(inserting),
                          done = std::move(done)](utils::Result<sql::ExecResult> executed) mutable {
                           inserting.reset();  // committed or failed: reads of the queue may go on
                           // Called after the release, so a callback that reads the queue does not
                           // wait for its own insert.
                           done(insertedId(std::move(executed)));
                         });
}

// Building the Reading waits for the inserts in flight; it is released at once, as nothing is
// read.
void MySqlQueue::WaitForInserts() { const InsertOrder::Reading quiet(*insertOrder_); }

// Shared end of both insert paths. The statement may fail, and so may reading its id; either is
// logged under InsertEvent.
utils::Result<std::int64_t> MySqlQueue::insertedId(utils::Result<sql::ExecResult> executed) {
  if (!executed) return utils::Reported(executed.error(), "qivo::location::mySql.InsertEvent");
  const auto& id = executed->LastInsertId();
  if (!id) return utils::Reported(id.error(), "qivo::location::mySql.InsertEvent");
  return *id;
}

utils::Result<std::vector<LocalEvent>> MySqlQueue::GetNotProcessedEvents() {
  return getEvents(kNotProcessedEvents, {});
}

// The bound is exclusive: with 12, events up to 11 qualify. A 0 from GetLastEventIDFail means
// nothing is unprocessed, and here it would match no positive id; GetAllNotSentEvents serves that
// case.
utils::Result<std::vector<LocalEvent>> MySqlQueue::GetNotSentEventsBeforeFail(
    std::int64_t lastFailID) {
  return getEvents(kNotSentEventsBeforeFail, {lastFailID});
}

utils::Result<std::vector<LocalEvent>> MySqlQueue::GetAllNotSentEvents() {
  return getEvents(kAllNotSentEvents, {});
}

utils::Result<std::vector<LocalEvent>> MySqlQueue::GetEventsToSend() {
  return getEvents(kEventsToSend, {});
}

utils::Result<std::int64_t> MySqlQueue::GetLastEventIDFail() {
  InsertOrder::Reading reading(*insertOrder_);
  auto row = DB->QueryRow(kLastEventIDFail);
  if (!row) {
    // No unprocessed event is a normal state, returned as 0 and not logged.
    if (sql::IsNoRows(row.error())) return std::int64_t{0};
    return utils::Reported(row.error(), "qivo::location::mySql.GetLastEventIDFail");
  }
  if (row->size() != 1)
    return utils::Reported(utils::Error("sql: expected 1 destination arguments in Scan"),
                           "qivo::location::mySql.GetLastEventIDFail");
  auto id = sql::AsInt64((*row)[0]);
  if (!id) return utils::Reported(id.error(), "qivo::location::mySql.GetLastEventIDFail");
  return *id;
}

// Success means the statement ran; marking an event again, or an id with no row, is no error.
utils::Status MySqlQueue::MarkEventAsProcessed(std::int64_t idEvent) {
  return exec(*DB, kMarkEventAsProcessed, {idEvent}, "qivo::location::mySql.MarkEventAsProcessed");
}

utils::Status MySqlQueue::MarkEventAsSent(std::int64_t idEvent) {
  return exec(*DB, kMarkEventAsSent, {idEvent}, "qivo::location::mySql.MarkEventAsSent");
}

// Deletes events that are both processed and sent; one lacking either mark stays in the queue.
utils::Status MySqlQueue::DebugEvents() {
  return exec(*DB, kDebugEvents, {}, "qivo::location::mySql.DebugEvents");
}

utils::Status MySqlQueue::OptimizeTableEvents() {
  return exec(*DB, kOptimizeTableEvents, {}, "qivo::location::mySql.OptimizeTableEvents");
}

// Takes no Reading, so monitoring does not hold up inserts. The size is checked before each index,
// and a bad shape or conversion in either column gives the same error.
utils::Result<MySqlQueue::Backlog> MySqlQueue::GetBacklog() const {
  auto row = DB->QueryRow(kBacklog);
  if (!row) return row.error();
  const auto depth = row->size() == 2 ? sql::AsInt64((*row)[0]) : utils::Error("");
  const auto oldest = row->size() == 2 ? sql::AsInt64((*row)[1]) : utils::Error("");
  if (!depth || !oldest) return utils::Error("respuesta inesperada de MySQL");
  return Backlog{*depth, *oldest};
}

utils::Result<std::string> MySqlQueue::GetEventDocument(std::int64_t id) const {
  auto row = DB->QueryRow(kEventDocument, {sql::Value(id)});
  if (!row) return row.error();
  if (row->empty()) return utils::Error("sql: no rows in result set");
  return sql::AsString((*row)[0]);
}

}  // namespace qivo::location

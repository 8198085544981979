#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbschema/dbschema.hpp"
#include "location/events.hpp"
#include "location/insert_order.hpp"
#include "location/ports.hpp"
#include "plugin/contract.hpp"
#include "sql/pool.hpp"
#include "utils/error.hpp"

namespace qivo::location {

// The statements of the local event queue.
inline constexpr std::string_view kInsertEvent = "INSERT INTO `eventosv2` SET `xml` = ?;";
inline constexpr std::string_view kNotProcessedEvents =
    "SELECT * FROM `eventosv2` WHERE `processed` = '0' ORDER BY `id` ASC LIMIT 100;";
inline constexpr std::string_view kNotSentEventsBeforeFail =
    "SELECT * FROM `eventosv2` WHERE `sent` = '0' AND `id` < ? ORDER BY `id` ASC LIMIT 100;";
inline constexpr std::string_view kAllNotSentEvents =
    "SELECT * FROM `eventosv2` WHERE `sent` = '0' ORDER BY `id` ASC LIMIT 100;";
// What the sending pass may send: the unsent events below the first one not yet applied, read
// in one statement, so that an event queued meanwhile is never sent before this site applied it.
inline constexpr std::string_view kEventsToSend =
    "SELECT * FROM `eventosv2` WHERE `sent` = '0' AND `id` < COALESCE((SELECT MIN(`id`) FROM "
    "`eventosv2` WHERE `processed` = '0'), 9223372036854775807) ORDER BY `id` ASC LIMIT 100;";
inline constexpr std::string_view kLastEventIDFail =
    "SELECT `id` FROM `eventosv2` WHERE `processed` = '0' ORDER BY `id` ASC LIMIT 1;";
inline constexpr std::string_view kMarkEventAsProcessed =
    "UPDATE `eventosv2` SET `processed` = '1' WHERE `id` = ?;";
inline constexpr std::string_view kMarkEventAsSent =
    "UPDATE `eventosv2` SET `sent` = '1' WHERE `id` = ?;";
inline constexpr std::string_view kDebugEvents =
    "DELETE FROM `eventosv2` WHERE `processed` = '1' AND sent = '1'";
inline constexpr std::string_view kOptimizeTableEvents = "OPTIMIZE TABLE eventosv2";
inline constexpr std::string_view kBacklog =
    "SELECT COUNT(*), IFNULL(MIN(`id`), 0) FROM `eventosv2` WHERE `processed` = '0'";
inline constexpr std::string_view kEventDocument = "SELECT `xml` FROM `eventosv2` WHERE `id` = ?";

// One statement of the MySQL applier with its parameters.
struct PlannedStatement {
  std::string query;
  std::vector<sql::Value> params;
};

// The agent's own table of what the remote stream applied (RemoteApplied).
inline constexpr std::string_view kCreateRemoteApplied =
    "CREATE TABLE IF NOT EXISTS `qivosync_aplicado` (`flujo` VARCHAR(16) NOT NULL PRIMARY KEY, "
    "`id` BIGINT NOT NULL, `digest` CHAR(64) NOT NULL, `dbfhechas` BIGINT NOT NULL DEFAULT 0, "
    "`dbfregistros` BIGINT NOT NULL DEFAULT -1) ENGINE=InnoDB;";
inline constexpr std::string_view kReadRemoteApplied =
    "SELECT `id`, `digest`, `dbfhechas`, `dbfregistros` FROM `qivosync_aplicado` WHERE `flujo` "
    "= 'remoto';";
inline constexpr std::string_view kMarkRemoteApplied =
    "INSERT INTO `qivosync_aplicado` (`flujo`, `id`, `digest`, `dbfhechas`, `dbfregistros`) "
    "VALUES ('remoto', ?, ?, 0, -1) ON DUPLICATE KEY UPDATE `id` = VALUES(`id`), `digest` = "
    "VALUES(`digest`), `dbfhechas` = 0, `dbfregistros` = -1;";
inline constexpr std::string_view kRemoteDbfProgress =
    "UPDATE `qivosync_aplicado` SET `dbfhechas` = ?, `dbfregistros` = ? WHERE `flujo` = 'remoto' "
    "AND `id` = ? AND `digest` = ?;";

// The MySQL side of a location: its connection pool, the schema map, the local event queue and
// the applier of events. Every operation writes its failure to the error log where it arises
// (except the refusal of an unknown command) and returns it. Safe to use from several tasks.
class MySqlSide : public EventQueue, public MySqlApplier {
 public:
  std::shared_ptr<sql::Pool> DB;
  // The pool of the intake's inserts, whose answers are awaited no longer than a post can wait;
  // null: DB serves them too.
  std::shared_ptr<sql::Pool> Intake;
  std::shared_ptr<const dbschema::MapTables> MapTables;
  // Checks every field of an event against the schema map, and stores an empty "date" as NULL.
  bool CheckDataInSchema = false;

  // ---- queue ----
  [[nodiscard]] utils::Result<std::int64_t> InsertEvent(std::string_view xml);
  // InsertEvent without blocking `executors.io` where it can: the insert is sent at once and its
  // answer read there. While a read of the queue holds inserts back, it runs on
  // `executors.blocking`. `done` gets the id (or the error, logged as InsertEvent logs it) on
  // whichever thread the insert ended; the side must outlive it.
  using InsertDone = std::function<void(utils::Result<std::int64_t>)>;
  void InsertEventAsync(const utils::Executors& executors, std::string xml, InsertDone done);
  [[nodiscard]] utils::Result<std::vector<LocalEvent>> GetNotProcessedEvents() override;
  [[nodiscard]] utils::Result<std::vector<LocalEvent>> GetNotSentEventsBeforeFail(
      std::int64_t lastFailID);
  [[nodiscard]] utils::Result<std::vector<LocalEvent>> GetAllNotSentEvents();
  // The next hundred events to send: unsent and below the first event not yet processed, in one
  // consistent read.
  [[nodiscard]] utils::Result<std::vector<LocalEvent>> GetEventsToSend() override;
  // The lowest id not yet processed; 0 when there is none.
  [[nodiscard]] utils::Result<std::int64_t> GetLastEventIDFail();
  [[nodiscard]] utils::Status MarkEventAsProcessed(std::int64_t idEvent) override;
  // The processed mark as a statement of the event's own transaction.
  [[nodiscard]] static PlannedStatement ProcessedMark(std::int64_t idEvent);
  [[nodiscard]] utils::Status MarkEventAsSent(std::int64_t idEvent) override;
  [[nodiscard]] utils::Status DebugEvents();
  [[nodiscard]] utils::Status OptimizeTableEvents();
  // The number of events not yet applied and the id of the oldest of them (0 when none), for the
  // monitoring views, which say the error themselves: neither read logs its failure.
  struct Backlog {
    std::int64_t depth = 0;
    std::int64_t oldestId = 0;
  };
  [[nodiscard]] utils::Result<Backlog> GetBacklog() const;
  // The stored document of event `id`; an error also when the queue has no such row.
  [[nodiscard]] utils::Result<std::string> GetEventDocument(std::int64_t id) const;
  // Returns once no insert of this side is in flight; inserts that come meanwhile wait.
  void WaitForInserts();

  // ---- applier ----
  // Carries the event's actions out in document order, one statement each, then for "ACTEXIST"
  // recomputes the global stock of every article named by a "numart" key; all of it in one
  // transaction, so a failure leaves nothing of the event applied.
  [[nodiscard]] utils::Status ProcessEvent(const Event& event) override;
  [[nodiscard]] utils::Status ProcessLocalEvent(const Event& event, std::int64_t queueId) override;
  [[nodiscard]] utils::Status ProcessRemoteEvent(const Event& event, std::int64_t id,
                                                 const std::string& digest) override;

  // ---- what the remote stream applied (its table created when missing) ----
  [[nodiscard]] utils::Result<RemoteApplied> GetRemoteApplied() override;
  // The statement recording remote event `id` with document digest `digest` as applied, for
  // the transaction of its MySQL effect.
  [[nodiscard]] static PlannedStatement RemoteAppliedMark(std::int64_t id,
                                                          const std::string& digest);
  [[nodiscard]] utils::Status SetRemoteDbfProgress(const RemoteApplied& applied) override;
  // The first value of column `fieldIdName` of `tableName` whose `fieldName` is `value`; empty
  // when no row has it.
  [[nodiscard]] utils::Result<std::string> GetIDByValue(const std::string& fieldIdName,
                                                        const std::string& tableName,
                                                        const std::string& fieldName,
                                                        const std::string& value);

 private:
  // The id of an inserted event; a failure is logged.
  [[nodiscard]] sql::Pool& intakePool() const { return Intake != nullptr ? *Intake : *DB; }
  [[nodiscard]] static utils::Result<std::int64_t> insertedId(
      utils::Result<sql::ExecResult> executed);
  [[nodiscard]] utils::Result<std::vector<LocalEvent>> getEvents(
      std::string_view query, const std::vector<sql::Value>& params);
  [[nodiscard]] utils::Status processAction(sql::Executor& db, const Action& action);
  [[nodiscard]] utils::Status processEvent(const Event& read, const PlannedStatement* done);

  // Shared by copies, which use the same queue table.
  std::shared_ptr<InsertOrder> insertOrder_ = std::make_shared<InsertOrder>();
};

// The MySQL table of an action's table: the monthly tables (8 characters holding "cfdi", such as
// cfdi1908) all live in "cfdi".
[[nodiscard]] std::string MySqlTableName(std::string_view attrTbl);

// The statement of one action, before it runs. `mapTables` is consulted when not null (the schema
// check). `ciaRows` gives the row count of "cia"; it is asked only for a write on that table,
// after the columns were checked.
//
// Every placeholder gets exactly one value:
// - "write" with a "dbf" that names the row: INSERT INTO t SET K,F ON DUPLICATE KEY UPDATE K,F;
//   (a list that is empty is left out);
// - any other "write" (and a write on "cia" while it is empty): INSERT INTO t SET K,F; a write on
//   a non-empty "cia": UPDATE t SET K,F; (the row gets every column the action names);
// - "delete": DELETE FROM t WHERE C; with the key values only.
[[nodiscard]] utils::Result<PlannedStatement> PlanAction(
    const Action& action, const dbschema::MapTables* mapTables,
    const std::function<utils::Result<std::int64_t>()>& ciaRows);

// "El tipo de comando '<command>' No esta comtemplado".
[[nodiscard]] utils::Error UnknownCommandError(std::string_view command);

}  // namespace qivo::location

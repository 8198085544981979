#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dbschema/dbschema.hpp"
#include "location/events.hpp"
#include "location/mysql_queue.hpp"
#include "location/ports.hpp"
#include "plugin/contract.hpp"
#include "sql/pool.hpp"
#include "utils/error.hpp"

namespace qivo::location {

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

// The MySQL applier of a location: carries events out on its database and records there, in the
// same transaction, what was applied. It uses the location's connection pool, the same pool object
// as the location's queue (MySqlQueue). Every operation writes its failure to the error log where
// it arises (except the refusal of an unknown command) and returns it. Safe to use from several
// tasks.
class MySqlSide : public MySqlApplier {
 public:
  std::shared_ptr<sql::Pool> DB;
  std::shared_ptr<const dbschema::MapTables> MapTables;
  // Checks every field of an event against the schema map, and stores an empty "date" as NULL.
  bool CheckDataInSchema = false;

  // Carries the event's actions out in document order, one statement each, then for "ACTEXIST"
  // recomputes the global stock of every article named by a "numart" key; all of it in one
  // transaction, so a failure leaves nothing of the event applied.
  [[nodiscard]] utils::Status ProcessEvent(const Event& event) override;
  [[nodiscard]] utils::Status ProcessLocalEvent(const Event& event, std::int64_t queueId) override;
  // The marks of the events are one statement, which must mark exactly as many events as were
  // applied: otherwise the transaction is rolled back and the failure is the group's.
  [[nodiscard]] std::optional<GroupFailure> ProcessLocalEvents(
      std::span<const QueuedEvent> events) override;
  [[nodiscard]] utils::Status ProcessRemoteEvent(const Event& event, std::int64_t id,
                                                 const std::string& digest) override;
  // The processed mark of local event `idEvent` as a statement of the event's own transaction.
  // It marks a row of the queue, but it lives here because the transaction it joins is the
  // applier's: the queue's own MarkEventAsProcessed is the same statement run on its own.
  [[nodiscard]] static PlannedStatement ProcessedMark(std::int64_t idEvent);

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
  [[nodiscard]] utils::Status processAction(sql::Executor& db, const Action& action);
  // The event's actions and stock recomputation on the transaction `tx`.
  [[nodiscard]] utils::Status applyIn(sql::Executor& tx, const EventXML& event);
  [[nodiscard]] utils::Status processEvent(const Event& read, const PlannedStatement* done);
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

#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "location/insert_order.hpp"
#include "location/local_event.hpp"
#include "location/ports.hpp"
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
// The processed marks of a run of events applied together: the statement's start, then one
// placeholder per event and kMarkEventsAsProcessedEnd. The ids are named one by one: an event
// between two of the run's that the run's read did not see must keep its mark.
inline constexpr std::string_view kMarkEventsAsProcessed =
    "UPDATE `eventosv2` SET `processed` = '1' WHERE `processed` = '0' AND `id` IN (";
inline constexpr std::string_view kMarkEventsAsProcessedEnd = ");";
inline constexpr std::string_view kMarkEventAsSent =
    "UPDATE `eventosv2` SET `sent` = '1' WHERE `id` = ?;";
inline constexpr std::string_view kDebugEvents =
    "DELETE FROM `eventosv2` WHERE `processed` = '1' AND sent = '1'";
inline constexpr std::string_view kOptimizeTableEvents = "OPTIMIZE TABLE eventosv2";
inline constexpr std::string_view kBacklog =
    "SELECT COUNT(*), IFNULL(MIN(`id`), 0) FROM `eventosv2` WHERE `processed` = '0'";
inline constexpr std::string_view kEventDocument = "SELECT `xml` FROM `eventosv2` WHERE `id` = ?";

// The local event queue of a location (the table `eventosv2`): the intake's inserts, the passes'
// reads and marks, the housekeeping and the monitoring reads. It uses the location's connection
// pool, the same pool object as the location's MySQL applier (MySqlSide). Every operation writes
// its failure to the error log where it arises (except the monitoring reads) and returns it. Safe
// to use from several tasks; copies share the pools and the order of inserts and reads.
class MySqlQueue : public EventQueue {
 public:
  std::shared_ptr<sql::Pool> DB;
  // The pool of the intake's inserts, whose answers are awaited no longer than a post can wait;
  // null: DB serves them too.
  std::shared_ptr<sql::Pool> Intake;
  // How long a post's insert may wait for the server, the wait for a read of the queue to end
  // included; past it the insert fails as the server being down.
  std::chrono::seconds InsertLimit{10};

  [[nodiscard]] utils::Result<std::int64_t> InsertEvent(std::string_view xml);
  // InsertEvent without blocking `executors.io` where it can: the insert is sent at once and its
  // answer read there. While a read of the queue holds inserts back, it runs on
  // `executors.blocking`. `done` gets the id (or the error, logged as InsertEvent logs it) on
  // whichever thread the insert ended; the queue must outlive it.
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
  // Returns once no insert of this queue is in flight; inserts that come meanwhile wait.
  void WaitForInserts();

 private:
  [[nodiscard]] sql::Pool& intakePool() const { return Intake != nullptr ? *Intake : *DB; }
  // The id of an inserted event; a failure is logged.
  [[nodiscard]] static utils::Result<std::int64_t> insertedId(
      utils::Result<sql::ExecResult> executed);
  [[nodiscard]] utils::Result<std::vector<LocalEvent>> getEvents(
      std::string_view query, const std::vector<sql::Value>& params);

  // Shared by copies, which use the same queue table.
  std::shared_ptr<InsertOrder> insertOrder_ = std::make_shared<InsertOrder>();
};

}  // namespace qivo::location

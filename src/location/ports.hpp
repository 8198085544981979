#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "location/applied_so_far.hpp"
#include "location/event.hpp"
#include "location/local_event.hpp"
#include "location/remote_event.hpp"
#include "plugin/contract.hpp"
#include "utils/error.hpp"

// The ports of a location's passes: the small interfaces the local, sending and remote passes are
// built from. The location's own parts implement them (the MySQL queue the queue, the MySQL side
// the MySQL applier, the DBF side the DBF applier, the TRELVOS client the central service, the
// status file the status store); the unit tests of the passes give them stand-ins of their own.
// Each operation writes its failure to the error log where it arises, as the parts always did.
namespace qivo::location {

// How many events a read of the queue gives at most: a read that gives fewer found every event
// there was to read.
inline constexpr std::size_t kQueuePage = 100;

// The local event queue.
class EventQueue {
 public:
  virtual ~EventQueue() = default;
  // The next hundred events not yet applied, in queue order.
  [[nodiscard]] virtual utils::Result<std::vector<LocalEvent>> GetNotProcessedEvents() = 0;
  // The next hundred events to send: unsent and below the first event not yet applied.
  [[nodiscard]] virtual utils::Result<std::vector<LocalEvent>> GetEventsToSend() = 0;
  [[nodiscard]] virtual utils::Status MarkEventAsProcessed(std::int64_t id) = 0;
  [[nodiscard]] virtual utils::Status MarkEventAsSent(std::int64_t id) = 0;
};

// A local event to apply with its id in the queue.
struct QueuedEvent {
  const Event* event = nullptr;
  std::int64_t queueId = 0;
};

// Why a group of local events applied together is not: the event at `at` failed with `error`, or
// (`at` the group's size) the failure came after every event ran, at their common mark or commit.
struct GroupFailure {
  std::size_t at = 0;
  utils::Error error;
};

// Carries an event out on the location's MySQL database, whole or not at all, and records there,
// in the same transaction, that it did: what was applied is recorded where it was applied.
class MySqlApplier {
 public:
  virtual ~MySqlApplier() = default;
  [[nodiscard]] virtual utils::Status ProcessEvent(const Event& event) = 0;
  // With the local event `queueId` marked processed in the event's transaction.
  [[nodiscard]] virtual utils::Status ProcessLocalEvent(const Event& event,
                                                        std::int64_t queueId) = 0;
  // The local events `events`, in queue order, carried out in one transaction with their processed
  // marks: all of them or none. They are every event not yet processed from the first one's id to
  // the last one's (a prefix of a read of the queue). A failure is logged where it arises, as
  // ProcessLocalEvent logs it, and says which event failed.
  [[nodiscard]] virtual std::optional<GroupFailure> ProcessLocalEvents(
      std::span<const QueuedEvent> events) = 0;
  // With the remote event `id` of document digest `digest` recorded as the last one applied, in
  // the event's transaction.
  [[nodiscard]] virtual utils::Status ProcessRemoteEvent(const Event& event, std::int64_t id,
                                                         const std::string& digest) = 0;
  // The record of the last remote event applied (zero when none).
  [[nodiscard]] virtual utils::Result<RemoteApplied> GetRemoteApplied() = 0;
  // Records durably how far the DBF actions of the applied event `applied` got.
  [[nodiscard]] virtual utils::Status SetRemoteDbfProgress(const RemoteApplied& applied) = 0;
};

// Carries an event out on the location's DBF tables, which know no transactions: the first
// `progress.actionsDone` actions are taken as written already, appends are announced to
// `progress.keep` first, and on return it says how many are written by now.
class DbfApplier {
 public:
  virtual ~DbfApplier() = default;
  [[nodiscard]] virtual utils::Status ProcessEvent(const Event& event,
                                                   const plugin::TipoProcesamiento& tipo,
                                                   DbfProgress& progress) = 0;
};

// The central service: the events of other sites, the location's own events sent, its status.
class CentralService {
 public:
  virtual ~CentralService() = default;
  // Up to 100 events of other sites after the remote event `lastId` (0: from the start).
  [[nodiscard]] virtual utils::Result<EventGET> GetEvents(std::int64_t lastId) = 0;
  // Sends one of the location's events; only the service's acceptance is success.
  [[nodiscard]] virtual utils::Status PostEvent(const Event& event) = 0;
  // Sends the status document.
  [[nodiscard]] virtual utils::Status PostStatus(const nlohmann::json& status) = 0;
};

// The store of the location's status: the last success and the current failure of the local
// events ("sent") and of the remote ones ("received"). The setters never fail: a write that
// fails is logged, the change stays in memory and WriteError says why until a write succeeds.
// The writes are made durable by Sync, which the passes call once per page or batch.
class StatusStore {
 public:
  virtual ~StatusStore() = default;
  [[nodiscard]] virtual std::int64_t GetLastFailReceivedID() const = 0;
  [[nodiscard]] virtual std::int64_t GetLastFailProcessedID() const = 0;
  [[nodiscard]] virtual nlohmann::json GetJSON() const = 0;
  virtual void SetSentSuccess(std::int64_t id) = 0;
  virtual void SetSentFailure(std::int64_t id, std::string_view text) = 0;
  virtual void SetReceivedSuccess(std::int64_t id) = 0;
  virtual void SetReceivedFailure(std::int64_t id, std::string_view text) = 0;
  // Makes the writes so far durable, writing the document again first when the last write failed.
  [[nodiscard]] virtual utils::Status Sync() = 0;
  // Writes the document again when the last write failed; no work otherwise.
  [[nodiscard]] virtual utils::Status Writable() = 0;
  // Why the store cannot be written, naming its file; none while the writes succeed.
  [[nodiscard]] virtual std::optional<std::string> WriteError() const = 0;
};

// Where the remote stream is read from: the id of the last remote event applied (0 before the
// first). Kept in memory; its lasting copy is the status store's received success. Only the
// remote pass moves it while the location runs, and an operator's skip of the held remote event
// (under the remote pass's busy flag).
class ReadPosition {
 public:
  [[nodiscard]] std::int64_t LastId() const { return lastId_.load(std::memory_order_acquire); }
  void MoveTo(std::int64_t id) { lastId_.store(id, std::memory_order_release); }

 private:
  std::atomic<std::int64_t> lastId_{0};
};

}  // namespace qivo::location

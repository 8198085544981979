#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "location/ports.hpp"
#include "utils/error.hpp"
#include "utils/time_format.hpp"

namespace qivo::location {

// The shape of each half ("sent", "received") of the status document; also what TRELVOS
// receives in PostStatus.
struct Success {
  std::int64_t Id = 0;
  std::string Datetime;  // RFC 3339, local time with offset; empty when none
};
struct Failure {
  std::int64_t Id = 0;  // 0 when nothing fails
  std::string Datetime;
  std::string Description;
};
struct Info {
  location::Success Success;
  location::Failure Failure;
};

// The times of one half of the status document as time points, in the whole seconds the file
// writes: when it last succeeded, and since when its current failure stands; none when it holds
// none.
struct StatusTimes {
  std::optional<utils::UtcSeconds> lastSuccess;
  std::optional<utils::UtcSeconds> failingSince;
  std::optional<utils::UtcSeconds> lastSkipped;  // when an operator last skipped a held event
};

// {"failure":{"datetime","description","id"},"success":{"datetime","id"}}
nlohmann::json ToJson(const Info& info);

// The store of a location's status file ("./status/<name>.json"): the last success and the
// current failure of local processing ("sent") and of remote processing ("received"). Every
// change is written through to the file at once; making the writes durable is grouped (Sync, once
// per page or batch and at the end of a pass, durable at most once a second), since what was
// applied is recorded with the stores themselves and a status file a power cut took back only makes
// a pass read events it then skips. A file that cannot be written is remembered (WriteError) until
// a write succeeds again. One lock guards the document and the file, so the passes of both
// directions and the readers of snapshots may use it at the same time.
class StatusFileStore : public StatusStore {
 public:
  StatusFileStore() = default;
  StatusFileStore(const StatusFileStore&) = delete;
  StatusFileStore& operator=(const StatusFileStore&) = delete;

  // Opens the store on the file `name` + ".json". A file that is missing, unreadable or not a
  // JSON object is replaced by a fresh document (both halves with ids 0 and empty texts); a
  // damaged one is first kept beside it under a ".damaged-<time>" suffix. Returns the error of
  // writing the fresh file, if any; the store then works in memory.
  [[nodiscard]] utils::Status OpenStatus(const std::string& name);

  // received.success.id as decimal text; empty when it holds no number.
  [[nodiscard]] std::string GetLastReceivedID() const;
  // received.failure.id and sent.failure.id; 0 when they hold no number.
  [[nodiscard]] std::int64_t GetLastFailReceivedID() const override;
  [[nodiscard]] std::int64_t GetLastFailProcessedID() const override;

  // A copy of the whole document, members added by hand included.
  [[nodiscard]] nlohmann::json GetJSON() const override;

  // The times of the local half ("sent") and of the remote one ("received"), kept beside the
  // document as they are set (the file's texts are read once, when it is opened).
  [[nodiscard]] StatusTimes SentTimes() const;
  [[nodiscard]] StatusTimes ReceivedTimes() const;

  // The setters never fail: a write that fails is logged, the change stays in memory and
  // WriteError names the file until a later write succeeds.
  void SetSentSuccess(std::int64_t id) override;
  void SetSentFailure(std::int64_t id, std::string_view strError) override;
  void SetReceivedSuccess(std::int64_t id) override;
  void SetReceivedFailure(std::int64_t id, std::string_view strError) override;

  // Makes the writes so far durable: the document written to a temporary file, synced, renamed
  // over the file and the folder synced. The error is the one WriteError gives.
  [[nodiscard]] utils::Status Sync() override;
  // Writes the document again when the last write failed; no work otherwise. A pass calls it
  // before each event: nothing moves while the file cannot be written.
  [[nodiscard]] utils::Status Writable() override;
  // Why the file could not be written, naming it; none while the writes succeed.
  [[nodiscard]] std::optional<std::string> WriteError() const override;
  // Records, as "<half>.skipped" ({"id","datetime","description"}), the held event an operator
  // skipped and the error that held it; its failure is cleared. `half` is "sent" or "received".
  void SetSkipped(const char* half, std::int64_t id, std::string_view description);

 private:
  void setSuccess(const char* half, std::int64_t id);
  void setFailure(const char* half, std::int64_t id, std::string_view description);
  // Writes the document (synced when `durable`) and keeps the outcome in writeError_; the
  // failure is logged under `modulo`.
  [[nodiscard]] utils::Status writeLocked(const char* modulo, bool durable = false);
  [[nodiscard]] std::int64_t failureId(const char* half) const;
  [[nodiscard]] StatusTimes& timesOf(const char* half);
  void readTimesLocked();

  mutable std::mutex mutex_;  // guards path_, document_, writeError_, sizeOnDisk_ and the file
  std::filesystem::path path_;
  nlohmann::json document_ = nlohmann::json::object();
  StatusTimes sentTimes_;      // guarded by mutex_
  StatusTimes receivedTimes_;  // guarded by mutex_
  std::optional<utils::Error> writeError_;
  std::optional<std::size_t> sizeOnDisk_;  // the file's length as last written; none: not known
  // When Sync last made the file durable; guarded by mutex_.
  std::optional<std::chrono::steady_clock::time_point> lastSync_;
  // How often Sync makes the file durable at the most.
  static constexpr std::chrono::seconds kSyncPace{1};
};

}  // namespace qivo::location

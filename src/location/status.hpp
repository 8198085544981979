#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "utils/error.hpp"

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

// What the failing remote event (received.failure.id) left applied, kept beside its failure so
// that its retry, also after a restart, applies nothing twice: its MySQL transaction committed
// ("mysqldone": true) and the number of its actions written to the DBF tables, which know no
// transactions ("dbfactionsdone"). Each member is in the file only while it is set, so a status
// without a failure keeps exactly its usual members.
struct AppliedSoFar {
  bool MySql = false;
  std::int64_t DbfActions = 0;
  friend bool operator==(const AppliedSoFar&, const AppliedSoFar&) = default;
};

// {"failure":{"datetime","description","id"},"success":{"datetime","id"}}
nlohmann::json ToJson(const Info& info);

// The store of a location's status file ("./status/<name>.json"): the last success and the
// current failure of local processing ("sent") and of remote processing ("received"). Every
// change is written through to the file at once. One lock guards the document and the file, so
// the passes of both directions and the readers of snapshots may use it at the same time.
class status {
 public:
  status() = default;
  status(const status&) = delete;
  status& operator=(const status&) = delete;

  // Opens the store on the file `name` + ".json". A file that is missing, unreadable or not a
  // JSON object is replaced by a fresh document (both halves with ids 0 and empty texts); a
  // damaged one is first kept beside it under a ".damaged-<time>" suffix. Returns the error of
  // writing the fresh file, if any; the store then works in memory.
  [[nodiscard]] utils::Status OpenStatus(const std::string& name);

  // received.success.id as decimal text; empty when it holds no number.
  [[nodiscard]] std::string GetLastReceivedID() const;
  // received.failure.id and sent.failure.id; 0 when they hold no number.
  [[nodiscard]] std::int64_t GetLastFailReceivedID() const;
  [[nodiscard]] std::int64_t GetLastFailProcessedID() const;

  // What the failing remote event left applied; nothing when the members are missing, as in
  // files written before they existed.
  [[nodiscard]] AppliedSoFar GetReceivedApplied() const;

  // A copy of the whole document, members added by hand included.
  [[nodiscard]] nlohmann::json GetJSON() const;

  // The setters never fail: a write that fails is logged and the change stays in memory until
  // a later write succeeds.
  void SetSentSuccess(std::int64_t id);
  void SetSentFailure(std::int64_t id, std::string_view strError);
  void SetReceivedSuccess(std::int64_t id);
  // Also records what the failing event left applied.
  void SetReceivedFailure(std::int64_t id, std::string_view strError,
                          const AppliedSoFar& applied = {});
  // Changes only what the failing event left applied, for a retry of it that got further.
  void SetReceivedApplied(const AppliedSoFar& applied);

 private:
  void setSuccess(const char* half, std::int64_t id);
  void setFailure(const char* half, std::int64_t id, std::string_view description,
                  const AppliedSoFar& applied);
  [[nodiscard]] utils::Status writeLocked() const;
  [[nodiscard]] std::int64_t failureId(const char* half) const;

  mutable std::mutex mutex_;  // guards path_, document_ and the file
  std::filesystem::path path_;
  nlohmann::json document_ = nlohmann::json::object();
  mutable bool fileCurrent_ = false;  // guarded by mutex_: the file holds document_
};

}  // namespace qivo::location

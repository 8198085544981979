#include "location/status.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <system_error>

#include "platform/files.hpp"
#include "platform/local_time.hpp"
#include "utils/json.hpp"
#include "utils/json_record.hpp"
#include "utils/log.hpp"
#include "utils/time_format.hpp"

namespace qivo::location {
namespace {

constexpr unsigned kFileMode = 0644;

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Merges `from` into `into`: objects member by member, anything else replaces.
void Merge(nlohmann::json& into, nlohmann::json from) {
  if (into.is_object() && from.is_object()) {
    for (auto& [key, value] : from.items()) Merge(into[key], std::move(value));
    return;
  }
  into = std::move(from);
}

// Keys are treated without regard to letter case and written in lower case. Members whose keys
// differ only in case are merged; where both hold a value the one that sorts last wins.
nlohmann::json LowerKeys(const nlohmann::json& value) {
  if (!value.is_object()) return value;
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, member] : value.items()) {
    const std::string lower = Lower(key);
    if (out.contains(lower)) {
      Merge(out[lower], LowerKeys(member));
    } else {
      out[lower] = LowerKeys(member);
    }
  }
  return out;
}

nlohmann::json FreshDocument() {
  return nlohmann::json{{"sent", ToJson(Info{})}, {"received", ToJson(Info{})}};
}

// Adds the members of `defaults` that `document` lacks, at every level where both are objects.
void AddMissing(nlohmann::json& document, const nlohmann::json& defaults) {
  if (!document.is_object() || !defaults.is_object()) return;
  for (const auto& [key, value] : defaults.items()) {
    if (!document.contains(key)) {
      document[key] = value;
    } else {
      AddMissing(document[key], value);
    }
  }
}

const nlohmann::json* Lookup(const nlohmann::json& document,
                             std::initializer_list<const char*> path) {
  const nlohmann::json* node = &document;
  for (const char* key : path) {
    if (!node->is_object()) return nullptr;
    const auto it = node->find(key);
    if (it == node->end()) return nullptr;
    node = &*it;
  }
  return node;
}

// The object member `key` of `parent`, made an object when it is missing or is not one.
nlohmann::json& ObjectMember(nlohmann::json& parent, const char* key) {
  nlohmann::json& member = parent[key];
  if (!member.is_object()) member = nlohmann::json::object();
  return member;
}

// The time of a change: the text the file keeps and the same moment in its whole seconds.
struct Stamp {
  std::string text;
  utils::UtcSeconds when;
};
Stamp Now() {
  const auto now = std::chrono::system_clock::now();
  return {utils::Rfc3339(now), std::chrono::floor<std::chrono::seconds>(now)};
}

// A time of the document as read from a file ("datetime" of `part`); none when it is missing or
// does not read.
std::optional<utils::UtcSeconds> TimeIn(const nlohmann::json* part) {
  if (part == nullptr || !part->is_object()) return std::nullopt;
  const auto at = part->find("datetime");
  if (at == part->end() || !at->is_string()) return std::nullopt;
  return utils::ParseRfc3339(at->get<std::string>());
}

// Ids read back from the file may be floating-point numbers; set during this run they are
// integers. Anything else (or a number no 64-bit integer can hold) counts as no id.
std::int64_t IdValue(const nlohmann::json* value) {
  if (value == nullptr) return 0;
  if (value->is_number_unsigned()) {
    const auto id = value->get<std::uint64_t>();
    return id <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? static_cast<std::int64_t>(id)
               : 0;
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_float()) {
    const double id = std::trunc(value->get<double>());
    // 2^63 is exactly representable; everything below it converts without overflow.
    if (std::isfinite(id) && id >= -9223372036854775808.0 && id < 9223372036854775808.0) {
      return static_cast<std::int64_t>(id);
    }
  }
  return 0;
}

// Written by earlier versions beside a remote failure; what was applied is now recorded in the
// location's database.
void DropOldProgress(nlohmann::json& failure) {
  failure.erase("mysqldone");
  failure.erase("dbfactionsdone");
}

std::string DamagedName(const std::filesystem::path& path) {
  const platform::LocalTime now = platform::ToLocal(std::chrono::system_clock::now());
  return fmt::format("{}.damaged-{:04}{:02}{:02}T{:02}{:02}{:02}", path.string(), now.year,
                     now.month, now.day, now.hour, now.minute, now.second);
}

}  // namespace

nlohmann::json ToJson(const Info& info) {
  return nlohmann::json{{"success", {{"id", info.Success.Id}, {"datetime", info.Success.Datetime}}},
                        {"failure",
                         {{"id", info.Failure.Id},
                          {"datetime", info.Failure.Datetime},
                          {"description", info.Failure.Description}}}};
}

utils::Status StatusFileStore::OpenStatus(const std::string& name) {
  const std::lock_guard lock(mutex_);
  path_ = name + ".json";
  auto text = platform::ReadWholeFile(path_);
  utils::Error problem("");
  if (text) {
    auto json = utils::ParseJson(*text);
    if (json && json->is_object()) {
      sizeOnDisk_ = text->size();
      document_ = LowerKeys(*json);
      // A hand-written file may lack members; readers see them as 0 and empty text.
      AddMissing(document_, FreshDocument());
      readTimesLocked();
      return {};
    }
    problem = json ? utils::Error("el contenido no es un objeto JSON") : json.error();
  } else {
    problem = text.error();
  }

  std::error_code ec;
  if (std::filesystem::exists(path_, ec)) {
    // A damaged file would make the location read the remote stream again from id 0; keep it
    // for support to see what happened.
    const std::string kept = DamagedName(path_);
    std::filesystem::rename(path_, kept, ec);
    utils::CtlError(
        utils::Error(
            ec ? fmt::format(
                     "El archivo de status {} esta danado ({}) y no se pudo conservar ({}); "
                     "se reemplaza por uno nuevo",
                     path_.string(), problem.message(), ec.message())
               : fmt::format("El archivo de status {} esta danado ({}); se conserva como {} y se "
                             "crea uno nuevo",
                             path_.string(), problem.message(), kept)),
        "qivo::location::status.OpenStatus");
  }
  document_ = FreshDocument();
  readTimesLocked();
  return writeLocked("qivo::location::status.OpenStatus", true);
}

std::string StatusFileStore::GetLastReceivedID() const {
  const std::lock_guard lock(mutex_);
  const nlohmann::json* id = Lookup(document_, {"received", "success", "id"});
  if (id == nullptr) return "";
  if (id->is_number_unsigned()) return std::to_string(id->get<std::uint64_t>());
  if (id->is_number_integer()) return std::to_string(id->get<std::int64_t>());
  if (id->is_number_float()) return fmt::format("{:.0f}", id->get<double>());
  return "";
}

std::int64_t StatusFileStore::failureId(const char* half) const {
  const std::lock_guard lock(mutex_);
  return IdValue(Lookup(document_, {half, "failure", "id"}));
}

std::int64_t StatusFileStore::GetLastFailReceivedID() const { return failureId("received"); }

std::int64_t StatusFileStore::GetLastFailProcessedID() const { return failureId("sent"); }

nlohmann::json StatusFileStore::GetJSON() const {
  const std::lock_guard lock(mutex_);
  return document_;
}

void StatusFileStore::SetSentSuccess(std::int64_t id) { setSuccess("sent", id); }

void StatusFileStore::SetSentFailure(std::int64_t id, std::string_view strError) {
  setFailure("sent", id, strError);
}

void StatusFileStore::SetReceivedSuccess(std::int64_t id) { setSuccess("received", id); }

void StatusFileStore::SetReceivedFailure(std::int64_t id, std::string_view strError) {
  setFailure("received", id, strError);
}

void StatusFileStore::SetSkipped(const char* half, std::int64_t id, std::string_view description) {
  const std::lock_guard lock(mutex_);
  nlohmann::json& skipped = ObjectMember(ObjectMember(document_, half), "skipped");
  const Stamp now = Now();
  skipped["id"] = id;
  skipped["datetime"] = now.text;
  timesOf(half).lastSkipped = now.when;
  skipped["description"] = std::string(description);
  nlohmann::json& failure = ObjectMember(ObjectMember(document_, half), "failure");
  failure["id"] = 0;
  failure["datetime"] = std::string();
  failure["description"] = std::string();
  timesOf(half).failingSince = std::nullopt;
  DropOldProgress(failure);
  (void)writeLocked("qivo::location::status.SetSkipped");
}

void StatusFileStore::setSuccess(const char* half, std::int64_t id) {
  const std::lock_guard lock(mutex_);
  nlohmann::json& success = ObjectMember(ObjectMember(document_, half), "success");
  const Stamp now = Now();
  success["id"] = id;
  success["datetime"] = now.text;
  timesOf(half).lastSuccess = now.when;
  (void)writeLocked("qivo::location::status.setSuccess");
}

void StatusFileStore::setFailure(const char* half, std::int64_t id, std::string_view description) {
  const std::lock_guard lock(mutex_);
  nlohmann::json& failure = ObjectMember(ObjectMember(document_, half), "failure");
  const nlohmann::json before = failure;
  const Stamp now = Now();
  failure["id"] = id;
  failure["datetime"] = id > 0 ? now.text : std::string();
  timesOf(half).failingSince = id > 0 ? std::optional<utils::UtcSeconds>(now.when) : std::nullopt;
  failure["description"] = std::string(description);
  DropOldProgress(failure);
  // Clearing a failure that is clear already (every complete batch does) leaves the file as it
  // is: it holds the document already, unless its last write failed.
  if (failure == before && !writeError_ && sizeOnDisk_) return;
  (void)writeLocked("qivo::location::status.setFailure");
}

StatusTimes& StatusFileStore::timesOf(const char* half) {
  return std::string_view(half) == "sent" ? sentTimes_ : receivedTimes_;
}

void StatusFileStore::readTimesLocked() {
  for (const char* half : {"sent", "received"}) {
    StatusTimes& times = timesOf(half);
    times.lastSuccess = TimeIn(Lookup(document_, {half, "success"}));
    times.failingSince = TimeIn(Lookup(document_, {half, "failure"}));
    times.lastSkipped = TimeIn(Lookup(document_, {half, "skipped"}));
  }
}

StatusTimes StatusFileStore::SentTimes() const {
  const std::lock_guard lock(mutex_);
  return sentTimes_;
}

StatusTimes StatusFileStore::ReceivedTimes() const {
  const std::lock_guard lock(mutex_);
  return receivedTimes_;
}

utils::Status StatusFileStore::Writable() {
  const std::lock_guard lock(mutex_);
  if (!writeError_) return {};
  return writeLocked("qivo::location::status.Writable");
}

utils::Status StatusFileStore::Sync() {
  const std::lock_guard lock(mutex_);
  // The setters have written every change through already: within kSyncPace of the last sync,
  // while those writes succeed, they stay as written until the next sync after it, so that a
  // trickle of passes does not sync the file for every pass.
  const auto now = std::chrono::steady_clock::now();
  if (!writeError_ && sizeOnDisk_ && lastSync_ && now - *lastSync_ < kSyncPace) return {};
  auto synced = writeLocked("qivo::location::status.Sync", true);
  if (synced) lastSync_ = now;
  return synced;
}

std::optional<std::string> StatusFileStore::WriteError() const {
  const std::lock_guard lock(mutex_);
  if (!writeError_) return std::nullopt;
  return writeError_->message();
}

utils::Status StatusFileStore::writeLocked(const char* modulo, bool durable) {
  if (path_.empty()) return utils::Error("el archivo de status no ha sido abierto");
  const std::string bytes = utils::EncodeJson(document_, utils::JsonLayout::Indented);
  // Between syncs a content at least as long as the file's is written over it in place, in one
  // write of less than a page: a crash leaves the old content or the new one. Anything else, and
  // every sync, goes to a temporary file renamed over the old one (synced first when durable): a
  // file cut short would read as damaged. A power cut may take back or tear what was written
  // since the last sync; what was applied is recorded with the stores, so that only makes a pass
  // read again events it then skips.
  constexpr std::size_t kOnePage = 4096;
  base::Status written;
  if (!durable && sizeOnDisk_ && bytes.size() >= *sizeOnDisk_ && bytes.size() < kOnePage) {
    written = platform::OverwriteFileStart(path_, bytes);
  } else {
    written = platform::ReplaceFileAtomically(
        path_, bytes, kFileMode,
        durable ? platform::Durability::kNow : platform::Durability::kLater);
  }
  if (!written) {
    sizeOnDisk_.reset();
    writeError_ = utils::Error(fmt::format("No se pudo escribir el archivo de status {}: {}",
                                           path_.string(), written.error().message()));
    utils::CtlError(*writeError_, modulo);
    return *writeError_;
  }
  sizeOnDisk_ = bytes.size();
  writeError_.reset();
  return {};
}

}  // namespace qivo::location

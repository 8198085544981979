#pragma once

// Stand-ins of the passes' ports (location/ports.hpp) and of the plugin, in memory, so that the
// pass logic is tested branch by branch without a database or a central service. Each records
// what it was asked and fails where a test tells it to; documents are told apart by their
// `ref` attribute.
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "location/applied_so_far.hpp"
#include "location/ports.hpp"
#include "plugin/contract.hpp"

namespace qivo::testing {

// An event document with reference `ref` and `actions` write actions on arts.
inline std::string EventDocument(const std::string& ref, int actions = 1,
                                 const std::string& type = "ALTART") {
  std::string xml = "<event dev=\"PC1\" usr=\"7\" time=\"20240315093000\" loc=\"1\" ref=\"" + ref +
                    "\" type=\"" + type + "\" src=\"1\" version=\"1\">";
  for (int i = 0; i < actions; ++i) {
    xml += "<action cmd=\"write\" tbl=\"arts\"><keys numart=\"" + ref + "-" + std::to_string(i) +
           "\"></keys></action>";
  }
  return xml + "</event>";
}

inline const utils::Error kRefused("rechazado por la prueba");

// The queue table: rows with their processed and sent marks, read a hundred at a time.
class FakeQueue final : public location::EventQueue {
 public:
  struct Row {
    location::LocalEvent event;
    bool processed = false;
    bool sent = false;
  };

  std::int64_t Add(const std::string& xml, bool processed = false) {
    const auto id = static_cast<std::int64_t>(rows.size()) + 1;
    rows.push_back({{id, xml, processed ? 1 : 0, 0}, processed, false});
    return id;
  }
  [[nodiscard]] std::vector<std::int64_t> Processed() const { return idsWhere(&Row::processed); }
  [[nodiscard]] std::vector<std::int64_t> Sent() const { return idsWhere(&Row::sent); }

  utils::Result<std::vector<location::LocalEvent>> GetNotProcessedEvents() override {
    if (readFails) return *readFails;
    std::vector<location::LocalEvent> batch;
    for (const Row& row : rows) {
      if (!row.processed && batch.size() < 100) batch.push_back(row.event);
    }
    batchSizes.push_back(batch.size());
    return batch;
  }
  utils::Result<std::vector<location::LocalEvent>> GetEventsToSend() override {
    if (readFails) return *readFails;
    std::vector<location::LocalEvent> batch;
    for (const Row& row : rows) {
      if (!row.processed) break;
      if (!row.sent && batch.size() < 100) batch.push_back(row.event);
    }
    return batch;
  }
  utils::Status MarkEventAsProcessed(std::int64_t id) override {
    if (markFails.contains(id)) return kRefused;
    rows.at(id - 1).processed = true;
    return {};
  }
  utils::Status MarkEventAsSent(std::int64_t id) override {
    if (markFails.contains(id)) return kRefused;
    rows.at(id - 1).sent = true;
    return {};
  }

  std::vector<Row> rows;
  std::optional<utils::Error> readFails;
  std::set<std::int64_t> markFails;  // ids whose marks fail
  std::vector<std::size_t> batchSizes;

 private:
  [[nodiscard]] std::vector<std::int64_t> idsWhere(bool Row::*mark) const {
    std::vector<std::int64_t> ids;
    for (const Row& row : rows) {
      if (row.*mark) ids.push_back(row.event.ID);
    }
    return ids;
  }
};

// The MySQL applier: a transaction per event, so an event is applied whole or not at all, with
// the record that it is (the queue's processed mark, the last remote event applied) in it.
class FakeMySql final : public location::MySqlApplier {
 public:
  utils::Status ProcessEvent(const location::Event& event) override {
    if (refuse.contains(event.document.Ref)) return refusal;
    applied.push_back(event.document.Ref);
    return {};
  }
  // The mark of `queue` fails the whole transaction.
  utils::Status ProcessLocalEvent(const location::Event& event, std::int64_t queueId) override {
    if (queue != nullptr && queue->markFails.contains(queueId)) return refusal;
    if (auto done = ProcessEvent(event); !done) return done;
    if (queue != nullptr) queue->rows.at(queueId - 1).processed = true;
    return {};
  }
  // All of them in one transaction: the first refused event or failing mark applies none.
  std::optional<location::GroupFailure> ProcessLocalEvents(
      std::span<const location::QueuedEvent> events) override {
    groups.push_back(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
      const bool markFails = queue != nullptr && queue->markFails.contains(events[i].queueId);
      if (markFails || refuse.contains(events[i].event->document.Ref)) {
        return location::GroupFailure{i, refusal};
      }
    }
    if (groupCommitFails) return location::GroupFailure{events.size(), *groupCommitFails};
    for (const location::QueuedEvent& queued : events) {
      applied.push_back(queued.event->document.Ref);
      if (queue != nullptr) queue->rows.at(queued.queueId - 1).processed = true;
    }
    return std::nullopt;
  }
  utils::Status ProcessRemoteEvent(const location::Event& event, std::int64_t id,
                                   const std::string& digest) override {
    if (auto done = ProcessEvent(event); !done) return done;
    remote = location::RemoteApplied{id, digest};
    return {};
  }
  utils::Result<location::RemoteApplied> GetRemoteApplied() override { return remote; }
  utils::Status SetRemoteDbfProgress(const location::RemoteApplied& progress) override {
    if (progress.Id == remote.Id && progress.Digest == remote.Digest) remote = progress;
    return {};
  }

  std::vector<std::string> applied;              // refs, in the order applied
  std::vector<std::size_t> groups;               // the sizes of the groups asked for, in order
  std::optional<utils::Error> groupCommitFails;  // the commit of a group fails with it
  std::set<std::string> refuse;
  FakeQueue* queue = nullptr;       // where local events are marked processed
  location::RemoteApplied remote;   // the record of the last remote event applied
  utils::Error refusal = kRefused;  // what a refused event gets
};

// The DBF applier: one write per action, no transactions, the first `actionsDone` skipped, the
// progress kept after every write.
class FakeDbf final : public location::DbfApplier {
 public:
  utils::Status ProcessEvent(const location::Event& event, const plugin::TipoProcesamiento& tipo,
                             location::DbfProgress& progress) override {
    kinds.insert(tipo);
    const location::EventXML& document = event.document;
    for (std::size_t i = progress.actionsDone; i < document.Actions.size(); ++i) {
      if (auto stop = failAt.find(document.Ref); stop != failAt.end() && stop->second == i) {
        return kRefused;
      }
      written.push_back(document.Ref + "#" + std::to_string(i));
      progress.actionsDone = i + 1;
      if (progress.keep) {
        if (auto kept = progress.keep(progress); !kept) return kept;
      }
    }
    return {};
  }
  std::vector<std::string> written;           // "<ref>#<action>", in the order written
  std::map<std::string, std::size_t> failAt;  // ref: the action whose write fails
  std::set<std::string> kinds;                // what the pass said the events were
};

// The central service: the other sites' events served after an id, a hundred at a time; the
// events and status documents posted.
class FakeCentral final : public location::CentralService {
 public:
  void AddRemote(std::int64_t id, const std::string& document) {
    remote.push_back({id, "ALTART", "1", document, ""});
  }
  utils::Result<location::EventGET> GetEvents(std::int64_t lastId) override {
    asked.push_back(lastId);
    if (getFails) return kRefused;
    location::EventGET page;
    for (const location::RemoteEvent& event : remote) {
      if (event.Id > lastId && page.Data.size() < 100) page.Data.push_back(event);
    }
    return page;
  }
  utils::Status PostEvent(const location::Event& event) override {
    if (refusePosts > 0) {
      --refusePosts;
      return kRefused;
    }
    posted.push_back(event.bytes);
    return {};
  }
  utils::Status PostStatus(const nlohmann::json& status) override {
    statuses.push_back(status);
    if (statusFails) return kRefused;
    return {};
  }

  std::vector<location::RemoteEvent> remote;
  std::vector<std::int64_t> asked;  // the ids the pages were asked after
  bool getFails = false;
  int refusePosts = 0;  // the next posts refused
  std::vector<std::string> posted;
  std::vector<nlohmann::json> statuses;  // every status posted, also those that failed
  bool statusFails = false;
};

// The status store in memory, in the shape of the status file: {"sent"|"received": {"success":
// {"id","datetime"}, "failure": {"id","datetime","description"}}}. A datetime is "set" or empty:
// the real store's clock is not what these tests look at.
class FakeStatus final : public location::StatusStore {
 public:
  FakeStatus() {
    for (const char* half : {"sent", "received"}) {
      document_[half] = {{"success", {{"id", 0}, {"datetime", ""}}},
                         {"failure", {{"id", 0}, {"datetime", ""}, {"description", ""}}}};
    }
  }
  std::int64_t GetLastFailReceivedID() const override { return failure("received")["id"]; }
  std::int64_t GetLastFailProcessedID() const override { return failure("sent")["id"]; }
  nlohmann::json GetJSON() const override { return document_; }
  void SetSentSuccess(std::int64_t id) override { setSuccess("sent", id); }
  void SetSentFailure(std::int64_t id, std::string_view text) override {
    setFailure("sent", id, text);
  }
  void SetReceivedSuccess(std::int64_t id) override { setSuccess("received", id); }
  void SetReceivedFailure(std::int64_t id, std::string_view text) override {
    setFailure("received", id, text);
  }
  // Always written: the real store's failures are tested with its file (tests/integration).
  utils::Status Sync() override { return {}; }
  utils::Status Writable() override { return {}; }
  std::optional<std::string> WriteError() const override { return std::nullopt; }

 private:
  [[nodiscard]] const nlohmann::json& failure(const char* half) const {
    return document_.at(half).at("failure");
  }
  void setSuccess(const char* half, std::int64_t id) {
    document_[half]["success"] = {{"id", id}, {"datetime", "set"}};
  }
  void setFailure(const char* half, std::int64_t id, std::string_view text) {
    document_[half]["failure"] = {
        {"id", id}, {"datetime", id > 0 ? "set" : ""}, {"description", std::string(text)}};
  }

  nlohmann::json document_;
};

// The plugin: a filter that passes the document through unless told otherwise, and the two calls
// after the appliers; every call recorded as "<call>:<kind>:<document>". A call told to fail fails
// for the documents that hold `failOn` (all of them while it is empty).
class FakePlugin final : public plugin::EventPlugin {
 public:
  utils::Result<std::string> FilterEvent(const plugin::EventPluginArgs& args) override {
    calls.push_back("filter:" + args.TipoProcesamiento + ":" + args.Evento);
    if (filterFails && concerns(args)) return *filterFails;
    return filter ? filter(args.Evento) : args.Evento;
  }
  utils::Result<std::string> PostEventoMySql(const plugin::EventPluginArgs& args) override {
    calls.push_back("mysql:" + args.TipoProcesamiento + ":" + args.Evento);
    if (mysqlFails && concerns(args)) return kRefused;
    return std::string();
  }
  utils::Result<std::string> PostEventoODBC(const plugin::EventPluginArgs& args) override {
    calls.push_back("odbc:" + args.TipoProcesamiento + ":" + args.Evento);
    if (odbcFails && concerns(args)) return kRefused;
    return std::string();
  }
  utils::Result<std::string> SetConfigMySQL(const plugin::ConfigMYSQL&) override {
    return std::string();
  }
  utils::Result<std::string> SetConfigODBC(const std::string&) override { return std::string(); }

  std::function<std::string(const std::string&)> filter;
  std::string failOn;
  std::optional<utils::Error> filterFails;
  bool mysqlFails = false;
  bool odbcFails = false;
  std::vector<std::string> calls;

 private:
  [[nodiscard]] bool concerns(const plugin::EventPluginArgs& args) const {
    return failOn.empty() || args.Evento.find(failOn) != std::string::npos;
  }
};

}  // namespace qivo::testing

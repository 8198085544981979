#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "utils/error.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace qivo::trelvossim {

// A stand-in for the central synchronisation service TRELVOS and the maker's download server,
// speaking real HTTP on loopback. It keeps the events of each company (the sites of a company
// are its api keys): an event posted by one site is served to the company's other sites, in
// order, with increasing ids. Tests script faults per route.

enum class Route {
  GetEvents,     // GET  /sync/api/v2/sync?limit=&lastid=
  PostEvent,     // POST /sync/api/v2/sync
  PostStatus,    // POST /sync/api/v2/sync/status
  SchemaCustom,  // GET  /sync/api/v2/esquema/custom
  SchemaBase,    // GET  /download/qivo-sync/esquemaqivo.json
  ApiKeyValid,   // POST /sync/api/v2/sync/apikeyvalid
};

// "events.get", "events.post", "status.post", "schema.custom", "schema.base", "apikeyvalid".
std::string_view RouteName(Route route);
std::optional<Route> RouteByName(std::string_view name);

struct Site {
  std::string apiKey;
  std::string company;  // sites of one company see each other's events
  std::string rfc;      // checked by the api-key route, without regard to case
  std::int64_t idUbicacion = 0;
  std::string nombre;
  std::string desc;
};

// A scripted fault of one route. The delay comes first; then a status other than 0 answers that
// status (with `body`, or a small JSON message, and `location` as the Location header) without
// doing the route's work; with status 0 the route works normally and `body`, when given,
// replaces its reply body (e.g. a 200 whose body is not JSON).
struct Fault {
  int status = 0;
  std::optional<std::string> body;
  std::string contentType = "application/json";
  std::string location;
  std::chrono::milliseconds delay{0};
  int times = -1;  // requests it applies to; -1 until cleared
};

// The usual faults.
// Answers `status` (with `body`, when given) instead of doing the route's work.
Fault AnswerStatus(int status, std::optional<std::string> body = std::nullopt, int times = -1);
// Does the route's work but answers `body` in place of its reply body.
Fault AnswerBody(std::string body, std::string contentType = "application/json", int times = -1);
// Answers `status` (a redirect) with `location` as the Location header.
Fault Redirect(int status, std::string location, int times = -1);
// Waits `delay` before doing the route's work.
Fault Delay(std::chrono::milliseconds delay, int times = -1);

struct StoredEvent {
  std::int64_t id = 0;
  std::string company;
  std::string origin;  // api key of the site that posted it
  std::string tipo;
  std::string numuser;
  std::string numalm;
  std::string pc;
  std::string info;  // the event document
  std::string pkinfo;
  std::string fecha;
  std::string hora;
  nlohmann::json posted;  // the request body as received (null for seeded events)
};

struct RecordedRequest {
  Route route{};
  std::string method;
  std::string target;  // path with query
  std::multimap<std::string, std::string> headers;
  std::string body;

  // A header's value by name without regard to case; empty when absent.
  [[nodiscard]] std::string Header(std::string_view name) const;
};

class TrelvosSim {
 public:
  TrelvosSim();
  ~TrelvosSim();
  TrelvosSim(const TrelvosSim&) = delete;
  TrelvosSim& operator=(const TrelvosSim&) = delete;

  // Reads sites.json ({"sites":[{apikey, company, rfc, idubicacion, nombre, desc}]}),
  // esquemaqivo.json (base schema) and custom.json (custom schema) from a folder; each is
  // optional.
  [[nodiscard]] utils::Status LoadData(const std::filesystem::path& folder);

  void AddSite(Site site);
  // A refused api key is answered 401 everywhere, the api-key check included.
  void RefuseApiKey(const std::string& apiKey, bool refused = true);
  void SetSchemaBase(std::string document);
  void SetSchemaCustom(std::string document);
  void SetFault(Route route, Fault fault);
  void ClearFaults();

  // Stores an event as if the site `origin` had posted it; returns its id.
  std::int64_t AddEvent(const std::string& origin, std::string info, std::string tipo = "",
                        std::string pkinfo = "");
  // Replaces the document of stored event `id`, as support staff correct a held event; false
  // when no event has that id.
  bool ReplaceEvent(std::int64_t id, std::string info);
  // The id the next stored event gets (ids only grow: a smaller value is ignored).
  void SetNextId(std::int64_t id);

  [[nodiscard]] std::vector<StoredEvent> Events() const;
  [[nodiscard]] std::vector<nlohmann::json> Statuses(const std::string& apiKey) const;
  [[nodiscard]] std::vector<RecordedRequest> Requests() const;
  void ClearRequests();

  // Listens on host:port (0 picks a free port) and serves in a background thread; returns the
  // port. The admin routes under /sim/ (see README.md) are served too.
  [[nodiscard]] utils::Result<int> Start(const std::string& host = "127.0.0.1", int port = 0);
  // Stops listening and waits for requests in flight (delays are cut short). Stored data stays.
  void Stop();
  // Stops listening now and listens again on the same port after `duration`, in the background.
  void GoDown(std::chrono::milliseconds duration);
  [[nodiscard]] bool Listening() const;

  [[nodiscard]] int port() const;
  // "http://127.0.0.1:<port>"
  [[nodiscard]] std::string Url() const;

 private:
  struct Served;
  void installRoutes(httplib::Server& server);
  void serve(Route route, const httplib::Request& req, httplib::Response& res);
  void work(Route route, const httplib::Request& req, httplib::Response& res);
  void admin(const httplib::Request& req, httplib::Response& res);
  std::optional<Fault> takeFault(Route route);
  bool pause(std::chrono::milliseconds duration);
  const Site* authorised(const httplib::Request& req) const;
  std::int64_t storeLocked(StoredEvent event);

  mutable std::mutex mutex_;  // guards everything below but the server fields
  std::map<std::string, Site, std::less<>> sites_;
  std::map<std::string, bool, std::less<>> refused_;
  std::string schemaBase_ = R"({"tables":[]})";
  std::string schemaCustom_ = R"({"tables":[]})";
  std::map<Route, Fault> faults_;
  std::vector<StoredEvent> events_;
  std::int64_t nextId_ = 1;
  std::map<std::string, std::vector<nlohmann::json>, std::less<>> statuses_;
  std::vector<RecordedRequest> requests_;
  bool stopping_ = false;         // cuts scripted delays short
  bool closing_ = false;          // the object is going away: an outage does not end
  std::condition_variable wake_;  // signalled when stopping_ or closing_ is set

  mutable std::mutex serverMutex_;  // guards the server fields below and serialises Start/Stop
  std::unique_ptr<httplib::Server> server_;
  std::thread listener_;
  std::string host_;
  int port_ = 0;

  std::mutex downMutex_;  // guards downThread_
  std::thread downThread_;
};

}  // namespace qivo::trelvossim

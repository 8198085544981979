/*
 * Plays the central service over HTTP, with sites, events, statuses and schema documents held in
 * memory. A request on a service route goes through serve, which records it, applies the fault set
 * for that route and otherwise lets work answer; requests under /sim/ go to admin, which drives
 * the same methods a test can call directly. mutex_ guards the data, the faults and the stop
 * flags, serverMutex_ the server with its listener and address, and downMutex_ the outage thread.
 * Code that needs both of the first two takes serverMutex_ before mutex_. Setting a stop flag is
 * followed by a notify on wake_, which ends simulated delays and outages early.
 */
#include "trelvos_sim.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "platform/files.hpp"
#include "utils/json.hpp"
#include "utils/json_record.hpp"

namespace qivo::trelvossim {
namespace {

// Read in both directions, by RouteName and RouteByName. A Route without a row here is reported as
// an empty name and cannot be given a fault through /sim/faults.
constexpr std::pair<Route, std::string_view> kRouteNames[] = {
    {Route::GetEvents, "events.get"},   {Route::PostEvent, "events.post"},
    {Route::PostStatus, "status.post"}, {Route::SchemaCustom, "schema.custom"},
    {Route::SchemaBase, "schema.base"}, {Route::ApiKeyValid, "apikeyvalid"},
};

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because this form of std::equal reads as many characters of b as
  // a has. The casts are needed since tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

void Reply(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(utils::EncodeJson(body), "application/json");
}

void Message(httplib::Response& res, int status, std::string_view msg) {
  Reply(res, status, nlohmann::json{{"msg", msg}});
}

// The whole text must be the number: "12" gives 12 and "-1" gives -1, but "", "12x", " 5", "+5"
// and a value beyond 64 bits give nullopt.
std::optional<std::int64_t> ParseInteger(const std::string& text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The body kept in posted is left out of this list; it is only reachable through Events().
nlohmann::json ToJson(const StoredEvent& event) {
  return nlohmann::json{
      {"id", event.id},       {"company", event.company}, {"origin", event.origin},
      {"tipo", event.tipo},   {"numuser", event.numuser}, {"numalm", event.numalm},
      {"pc", event.pc},       {"info", event.info},       {"pkinfo", event.pkinfo},
      {"fecha", event.fecha}, {"hora", event.hora}};
}

// Has the shape ReadArrayMember wants for its elements, and admin uses it for a single site. It
// does not look at whether the key is empty; admin does that itself.
utils::Status ReadSite(const nlohmann::json& json, const std::string& where, Site& site) {
  return utils::ReadMembers(json, where,
                            {{"apikey", &site.apiKey},
                             {"company", &site.company},
                             {"rfc", &site.rfc},
                             {"idubicacion", &site.idUbicacion},
                             {"nombre", &site.nombre},
                             {"desc", &site.desc}});
}

// A missing file is not an error but reads as an empty text, which LoadData takes as nothing to
// load.
utils::Result<std::string> ReadOptionalFile(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::string();
  auto content = platform::ReadWholeFile(path);
  if (!content) return utils::Error("no se puede leer " + path.string());
  return content;
}

}  // namespace

std::string_view RouteName(Route route) {
  for (const auto& [known, name] : kRouteNames) {
    if (known == route) return name;
  }
  return "";
}

std::optional<Route> RouteByName(std::string_view name) {
  for (const auto& [route, known] : kRouteNames) {
    if (known == name) return route;
  }
  return std::nullopt;
}

// Without a body serve sends its stock message. For this and the builders below, a positive times
// is the number of requests affected; zero or less lasts until the fault is cleared or replaced.
Fault AnswerStatus(int status, std::optional<std::string> body, int times) {
  Fault fault;
  fault.status = status;
  fault.body = std::move(body);
  fault.times = times;
  return fault;
}

// Sets no status of its own. With status 0 serve still lets work do the request and then swaps the
// body, so a posted event is stored although the client gets this text.
Fault AnswerBody(std::string body, std::string contentType, int times) {
  Fault fault;
  fault.body = std::move(body);
  fault.contentType = std::move(contentType);
  fault.times = times;
  return fault;
}

// The status must not be 0, as serve sends the Location header only together with a status of the
// fault.
Fault Redirect(int status, std::string location, int times) {
  Fault fault;
  fault.status = status;
  fault.location = std::move(location);
  fault.times = times;
  return fault;
}

Fault Delay(std::chrono::milliseconds delay, int times) {
  Fault fault;
  fault.delay = delay;
  fault.times = times;
  return fault;
}

// HTTP header names ignore letter case. An absent header and an empty one both give "".
std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoringCase(key, name)) return value;
  }
  return "";
}

TrelvosSim::TrelvosSim() = default;

TrelvosSim::~TrelvosSim() {
  {
    // closing_ is changed under the mutex that the outage thread waits with, so the wake-up cannot
    // fall between its check and its sleep.
    const std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  {
    const std::lock_guard lock(downMutex_);
    // The outage thread is joined before the final Stop because it may be about to start the
    // server again; the other way round, a server could come up after Stop.
    if (downThread_.joinable()) downThread_.join();
  }
  Stop();
}

// Loads whichever of the three files exist; a missing or empty one leaves the current setting as
// it is. The files are handled in turn, so an error in custom.json comes after the sites and the
// base schema have been taken over.
utils::Status TrelvosSim::LoadData(const std::filesystem::path& folder) {
  auto sites = ReadOptionalFile(folder / "sites.json");
  if (!sites) return sites.error();
  if (!sites->empty()) {
    auto json = utils::ParseJson(*sites);
    if (!json) return json.error().Wrap("sites.json: ");
    std::vector<Site> read;
    if (auto ok = utils::ReadArrayMember(*json, "sites", "", read, ReadSite); !ok) {
      return ok.error().Wrap("sites.json: ");
    }
    // Reached only when the whole list was read, so a bad entry adds no site at all.
    for (Site& site : read) AddSite(std::move(site));
  }
  auto base = ReadOptionalFile(folder / "esquemaqivo.json");
  if (!base) return base.error();
  if (!base->empty()) SetSchemaBase(std::move(*base));
  auto custom = ReadOptionalFile(folder / "custom.json");
  if (!custom) return custom.error();
  if (!custom->empty()) SetSchemaCustom(std::move(*custom));
  return {};
}

void TrelvosSim::AddSite(Site site) {
  const std::lock_guard lock(mutex_);
  // The key is copied into the map before the site is moved from: std::move alone moves nothing,
  // and the assignment runs last. A site with the same key is replaced.
  sites_[site.apiKey] = std::move(site);
}

void TrelvosSim::RefuseApiKey(const std::string& apiKey, bool refused) {
  const std::lock_guard lock(mutex_);
  // Kept apart from sites_, so a key can be refused before its site exists, and accepted again
  // without losing the site.
  refused_[apiKey] = refused;
}

void TrelvosSim::SetSchemaBase(std::string document) {
  const std::lock_guard lock(mutex_);
  schemaBase_ = std::move(document);
}

void TrelvosSim::SetSchemaCustom(std::string document) {
  const std::lock_guard lock(mutex_);
  schemaCustom_ = std::move(document);
}

void TrelvosSim::SetFault(Route route, Fault fault) {
  const std::lock_guard lock(mutex_);
  // One fault per route: a new one replaces the old together with what was left of its count.
  faults_[route] = std::move(fault);
}

void TrelvosSim::ClearFaults() {
  const std::lock_guard lock(mutex_);
  faults_.clear();
}

// The caller holds mutex_. Ids only grow, so events_ stays sorted by id, and a limited GetEvents
// answer therefore holds the lowest ids after lastid.
std::int64_t TrelvosSim::storeLocked(StoredEvent event) {
  event.id = nextId_++;
  events_.push_back(std::move(event));
  return events_.back().id;
}

std::int64_t TrelvosSim::AddEvent(const std::string& origin, std::string info, std::string tipo,
                                  std::string pkinfo) {
  const std::lock_guard lock(mutex_);
  StoredEvent event;
  const auto site = sites_.find(origin);
  // The event looks as if the origin had posted it, so the other sites of its company receive it
  // and the origin does not. An unknown origin gives an empty company.
  event.company = site != sites_.end() ? site->second.company : "";
  event.origin = origin;
  event.info = std::move(info);
  event.tipo = std::move(tipo);
  event.pkinfo = std::move(pkinfo);
  return storeLocked(std::move(event));
}

// The event keeps its id and place, so a client that has already asked with a higher lastid will
// not see the new content.
bool TrelvosSim::ReplaceEvent(std::int64_t id, std::string info) {
  const std::lock_guard lock(mutex_);
  for (StoredEvent& event : events_) {
    if (event.id != id) continue;
    event.info = std::move(info);
    return true;
  }
  return false;
}

void TrelvosSim::SetNextId(std::int64_t id) {
  const std::lock_guard lock(mutex_);
  // Never goes back, which would hand out an id twice: with 8 as the next id, 3 changes nothing,
  // while 50 leaves a gap and the next event gets 50.
  nextId_ = std::max(nextId_, id);
}

std::vector<StoredEvent> TrelvosSim::Events() const {
  const std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so the caller can go through it while requests keep adding
  // events.
  return events_;
}

std::vector<nlohmann::json> TrelvosSim::Statuses(const std::string& apiKey) const {
  const std::lock_guard lock(mutex_);
  const auto found = statuses_.find(apiKey);
  return found == statuses_.end() ? std::vector<nlohmann::json>{} : found->second;
}

std::vector<RecordedRequest> TrelvosSim::Requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

void TrelvosSim::ClearRequests() {
  const std::lock_guard lock(mutex_);
  requests_.clear();
}

utils::Result<int> TrelvosSim::Start(const std::string& host, int port) {
  const std::lock_guard serverLock(serverMutex_);
  if (server_) return utils::Error("el simulador ya esta escuchando");
  {
    const std::lock_guard lock(mutex_);
    // Left set by an earlier Stop, this would make every simulated delay end at once with a 503.
    stopping_ = false;
  }
  auto server = std::make_unique<httplib::Server>();
  // A delayed request keeps its worker for the whole delay, so the number of threads limits how
  // many can be held while others are still answered. The server deletes the pool.
  server->new_task_queue = [] { return new httplib::ThreadPool(16); };
  server->set_tcp_nodelay(true);
  // An idle keep-alive connection holds its worker (and so Stop) until this runs out.
  server->set_keep_alive_timeout(1);
  // SO_REUSEADDR only: coming back on the same port after going down must work, and a second
  // process must not silently share the port (SO_REUSEPORT).
  server->set_socket_options([](socket_t sock) {
    int yes = 1;
    // A char pointer is what Winsock takes; the POSIX call takes any pointer.
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
  });
  installRoutes(*server);
  int bound = port;
  // Port 0 lets the system choose a free one; the number chosen is returned and kept for port()
  // and Url().
  if (port == 0) {
    bound = server->bind_to_any_port(host);
    if (bound < 0) return utils::Error("el simulador no puede escuchar en " + host);
  } else if (!server->bind_to_port(host, port)) {
    return utils::Error("el simulador no puede escuchar en " + host + ":" + std::to_string(port));
  }
  // The members change only after the bind worked, so after a failure Start can simply be called
  // again, as GoDown does.
  host_ = host;
  port_ = bound;
  server_ = std::move(server);
  // The thread uses a plain pointer, which stays valid because Stop joins the listener before it
  // destroys the server.
  listener_ = std::thread([server = server_.get()] { server->listen_after_bind(); });
  // stop() does nothing to a server that has not started its accept loop yet, so a Stop right
  // after Start would leave the listener blocked: wait (bounded) until it runs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return bound;
}

// Does nothing when no server runs, so it may be called repeatedly. It must not be called from a
// request handler: the join waits for the requests in flight, which would include that one.
void TrelvosSim::Stop() {
  const std::lock_guard serverLock(serverMutex_);
  if (!server_) return;
  {
    const std::lock_guard lock(mutex_);
    // Set before the server is stopped, so that delayed requests return right away; otherwise the
    // join below would last as long as the longest delay.
    stopping_ = true;
  }
  wake_.notify_all();
  server_->stop();
  if (listener_.joinable()) listener_.join();
  server_.reset();
}

void TrelvosSim::GoDown(std::chrono::milliseconds duration) {
  const std::lock_guard lock(downMutex_);
  // One outage at a time: a second call waits for the first to finish. Assigning to a thread that
  // is still joinable would end the program.
  if (downThread_.joinable()) downThread_.join();
  // Read now so that the server returns on the same port even when it was first chosen by the
  // system; clients keep their address through the outage.
  const int port = this->port();
  // Runs apart from the request threads, since stopping the server waits for the requests in
  // flight.
  downThread_ = std::thread([this, duration, port] {
    // Let the request that asked for the outage get its answer first.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string host;
    {
      const std::lock_guard serverLock(serverMutex_);
      host = host_;
    }
    Stop();
    std::unique_lock wait(mutex_);
    // Waits on closing_ and not on stopping_, which the Stop just above has set and which would
    // end the outage immediately. When the simulator is being destroyed the server stays down.
    if (wake_.wait_for(wait, duration, [this] { return closing_; })) return;
    // Start locks mutex_ itself, so holding it here would block this thread for good.
    wait.unlock();
    // The port was ours a moment ago; retry briefly in case the system holds it.
    for (int attempt = 0; attempt < 50; ++attempt) {
      // Gives up after 50 tries, about five seconds of waiting.
      if (Start(host, port).has_value()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
}

// False during an outage. The lock makes a caller wait until a Start or Stop in progress has
// ended.
bool TrelvosSim::Listening() const {
  const std::lock_guard serverLock(serverMutex_);
  return server_ != nullptr;
}

int TrelvosSim::port() const {
  const std::lock_guard serverLock(serverMutex_);
  // Stop does not reset it, so the last port is still given while the simulator is down.
  return port_;
}

std::string TrelvosSim::Url() const { return "http://127.0.0.1:" + std::to_string(port()); }

void TrelvosSim::installRoutes(httplib::Server& server) {
  // Makes one handler per route that carries its Route value. The handlers hold a plain this,
  // which is sound because the destructor stops the server before the members go.
  auto route = [this](Route which) {
    return [this, which](const httplib::Request& req, httplib::Response& res) {
      serve(which, req, res);
    };
  };
  server.Get("/sync/api/v2/sync", route(Route::GetEvents));
  server.Post("/sync/api/v2/sync", route(Route::PostEvent));
  server.Post("/sync/api/v2/sync/status", route(Route::PostStatus));
  server.Post("/sync/api/v2/sync/apikeyvalid", route(Route::ApiKeyValid));
  server.Get("/sync/api/v2/esquema/custom", route(Route::SchemaCustom));
  server.Get("/download/qivo-sync/esquemaqivo.json", route(Route::SchemaBase));
  auto admin = [this](const httplib::Request& req, httplib::Response& res) {
    // The this-> is needed: inside its own initialiser the plain name means the lambda, not the
    // method.
    this->admin(req, res);
  };
  server.Get("/sim/.*", admin);
  server.Post("/sim/.*", admin);
  server.Delete("/sim/.*", admin);
}

std::optional<Fault> TrelvosSim::takeFault(Route route) {
  const std::lock_guard lock(mutex_);
  const auto found = faults_.find(route);
  if (found == faults_.end()) return std::nullopt;
  // Copied before the count is touched, as the last use erases the entry. With times 2 the first
  // request leaves 1, the second removes the fault and the third is answered normally; zero or a
  // negative count is never reduced.
  Fault fault = found->second;
  if (found->second.times > 0 && --found->second.times == 0) faults_.erase(found);
  return fault;
}

bool TrelvosSim::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // True when the full time passed, false when Stop cut it short. mutex_ is released while
  // waiting, so other requests go on meanwhile.
  return !wake_.wait_for(lock, duration, [this] { return stopping_; });
}

// The caller must hold mutex_ for as long as it uses the result, which points into sites_. An
// unknown key and a refused one both give null.
const Site* TrelvosSim::authorised(const httplib::Request& req) const {
  const std::string apiKey = req.get_header_value("x-ApiKey");
  const auto site = sites_.find(apiKey);
  if (site == sites_.end()) return nullptr;
  const auto refused = refused_.find(apiKey);
  if (refused != refused_.end() && refused->second) return nullptr;
  return &site->second;
}

void TrelvosSim::serve(Route route, const httplib::Request& req, httplib::Response& res) {
  {
    const std::lock_guard lock(mutex_);
    RecordedRequest recorded{route, req.method, req.target, {}, req.body};
    for (const auto& [name, value] : req.headers) recorded.headers.emplace(name, value);
    // Recorded before faults and the key check, so requests that end in an error are listed too.
    requests_.push_back(std::move(recorded));
  }
  const std::optional<Fault> fault = takeFault(route);
  if (fault && fault->delay.count() > 0 && !pause(fault->delay)) {
    Message(res, 503, "simulador detenido");
    return;
  }
  // A delay may be combined with a status or a body; these are applied once the delay is over.
  // With a status, work never runs, so a POST that fails this way stores nothing.
  if (fault && fault->status != 0) {
    res.status = fault->status;
    res.set_content(fault->body.value_or(R"({"msg":"falla simulada"})"), fault->contentType);
    if (!fault->location.empty()) res.set_header("Location", fault->location);
    return;
  }
  work(route, req, res);
  // Only the body changes: the status stays as work set it and its effects remain. This lets a
  // test send an unreadable answer to a request that was in fact carried out.
  if (fault && fault->body) res.set_content(*fault->body, fault->contentType);
}

void TrelvosSim::work(Route route, const httplib::Request& req, httplib::Response& res) {
  // Held for the whole answer, which keeps the site pointer valid and is why events go in through
  // storeLocked; AddEvent would lock the same mutex again.
  const std::lock_guard lock(mutex_);
  // The base schema and the key check come before the header is looked at: the first needs no key
  // and the second carries its key in the body.
  if (route == Route::SchemaBase) {
    res.status = 200;
    res.set_content(schemaBase_, "application/json");
    return;
  }
  if (route == Route::ApiKeyValid) {
    auto body = utils::ParseJson(req.body);
    std::string rfc;
    std::string apiKey;
    if (!body || !body->is_object() || !utils::ReadMember(*body, "rfc", "", rfc) ||
        !utils::ReadMember(*body, "apikey", "", apiKey)) {
      Message(res, 400, "Estructura de JSON incorrecta");
      return;
    }
    const auto site = sites_.find(apiKey);
    const auto refused = refused_.find(apiKey);
    // An unknown key, a refused key and a wrong RFC give the same answer, so the client cannot
    // tell them apart. The letter case of the RFC does not matter.
    if (site == sites_.end() || (refused != refused_.end() && refused->second) ||
        !EqualsIgnoringCase(site->second.rfc, rfc)) {
      Message(res, 401, "RFC o ApiKey incorrectos");
      return;
    }
    Reply(res, 200,
          nlohmann::json{{"idubicacion", site->second.idUbicacion},
                         {"nombre", site->second.nombre},
                         {"desc", site->second.desc}});
    return;
  }

  const Site* site = authorised(req);
  if (site == nullptr) {
    Message(res, 401, "ApiKey no valida");
    return;
  }
  switch (route) {
    case Route::GetEvents: {
      const auto lastId =
          ParseInteger(req.has_param("lastid") ? req.get_param_value("lastid") : "0");
      const auto limit =
          ParseInteger(req.has_param("limit") ? req.get_param_value("limit") : "100");
      // A limit of 0 is accepted and gives an empty list; a negative lastid simply lets all ids
      // through.
      if (!lastId || !limit || *limit < 0) {
        Message(res, 400, "Parametros incorrectos");
        return;
      }
      // Made an array explicitly, so that no events are sent as [] and not as null.
      nlohmann::json data = nlohmann::json::array();
      for (const StoredEvent& event : events_) {
        // The limit counts the events chosen, not those looked at. With ids 5, 6 and 7, where 6
        // was sent by the asking site, lastid=5 and limit=1 return 7.
        if (static_cast<std::int64_t>(data.size()) >= *limit) break;
        if (event.id <= *lastId || event.company != site->company || event.origin == site->apiKey) {
          continue;
        }
        data.push_back(nlohmann::json{{"id", event.id},
                                      {"tipoevento", event.tipo},
                                      {"pktipoevento", event.pkinfo},
                                      {"info1", event.info},
                                      {"info2", ""}});
      }
      Reply(res, 200, nlohmann::json{{"sucursal", site->nombre}, {"data", std::move(data)}});
      return;
    }
    case Route::PostEvent: {
      auto body = utils::ParseJson(req.body);
      StoredEvent event;
      bool ok = body.has_value() && body->is_object();
      if (ok) {
        for (const auto& [name, field] :
             std::initializer_list<std::pair<const char*, std::string*>>{
                 {"tipo", &event.tipo},
                 {"numuser", &event.numuser},
                 {"numalm", &event.numalm},
                 {"pc", &event.pc},
                 {"info", &event.info},
                 {"pkinfo", &event.pkinfo},
                 {"fecha", &event.fecha},
                 {"hora", &event.hora}}) {
          // Stops reading after the first failure; the half-filled event is then dropped with the
          // 400.
          ok = ok && utils::ReadMember(*body, name, "", *field).has_value();
        }
      }
      if (!ok) {
        Message(res, 400, "Estructura de JSON incorrecta");
        return;
      }
      // Company and origin come from the key of the request, whatever the body says.
      event.company = site->company;
      event.origin = site->apiKey;
      // Moved only now, after the fields were read out of it.
      event.posted = std::move(*body);
      const std::int64_t id = storeLocked(std::move(event));
      Reply(res, 201, nlohmann::json{{"msg", "Evento registrado"}, {"id", id}});
      return;
    }
    case Route::PostStatus: {
      auto body = utils::ParseJson(req.body);
      if (!body || !body->is_object()) {
        Message(res, 400, "Estructura de JSON incorrecta");
        return;
      }
      // Kept whole and in order of arrival, one list per key.
      statuses_[site->apiKey].push_back(std::move(*body));
      Message(res, 200, "Status registrado");
      return;
    }
    case Route::SchemaCustom:
      res.status = 200;
      res.set_content(schemaCustom_, "application/json");
      return;
    case Route::SchemaBase:
    case Route::ApiKeyValid:
      return;  // answered above
  }
}

// These requests are neither recorded nor subject to faults, and need no key, so a test can steer
// the simulator while its service routes fail.
void TrelvosSim::admin(const httplib::Request& req, httplib::Response& res) {
  const std::string& path = req.path;
  // An empty body counts as an empty object, so the fields below take their defaults.
  nlohmann::json body = nlohmann::json::object();
  if (!req.body.empty()) {
    auto parsed = utils::ParseJson(req.body);
    if (!parsed || !parsed->is_object()) {
      Message(res, 400, "el cuerpo debe ser un objeto JSON");
      return;
    }
    body = std::move(*parsed);
  }
  auto text = [&](const char* name) {
    std::string value;
    (void)utils::ReadMember(body, name, "", value);
    return value;
  };
  auto number = [&](const char* name, std::int64_t fallback) {
    std::int64_t value = fallback;
    (void)utils::ReadMember(body, name, "", value);
    return value;
  };

  if (req.method == "GET" && path == "/sim/health") {
    Message(res, 200, "ok");
  } else if (req.method == "POST" && path == "/sim/sites") {
    Site site;
    if (auto ok = ReadSite(body, "", site); !ok || site.apiKey.empty()) {
      Message(res, 400, ok ? "falta apikey" : ok.error().message());
      return;
    }
    AddSite(std::move(site));
    Message(res, 200, "ok");
  } else if (req.method == "POST" && path == "/sim/refuse") {
    // Naming only the key refuses it; "refused": false accepts it again.
    bool refused = true;
    (void)utils::ReadMember(body, "refused", "", refused);
    RefuseApiKey(text("apikey"), refused);
    Message(res, 200, "ok");
  } else if (req.method == "POST" && path == "/sim/faults") {
    const auto route = RouteByName(text("route"));
    if (!route) {
      Message(res, 400, "ruta desconocida");
      return;
    }
    Fault fault;
    fault.status = static_cast<int>(number("status", 0));
    // An absent body differs from an empty one: absent leaves the stock message or the normal
    // answer, while "" is sent as it is.
    if (const auto* given = utils::FindMember(body, "body"); given && given->is_string()) {
      fault.body = given->get<std::string>();
    }
    if (const std::string type = text("content_type"); !type.empty()) fault.contentType = type;
    fault.location = text("location");
    fault.delay = std::chrono::milliseconds(number("delay_ms", 0));
    // Lasts until cleared unless a count is given. For example, {"route": "events.get", "status":
    // 500, "times": 2} makes the next two polls fail.
    fault.times = static_cast<int>(number("times", -1));
    SetFault(*route, std::move(fault));
    Message(res, 200, "ok");
  } else if (req.method == "DELETE" && path == "/sim/faults") {
    ClearFaults();
    Message(res, 200, "ok");
  } else if (req.method == "POST" && path == "/sim/events") {
    const std::int64_t id = AddEvent(text("origin"), text("info"), text("tipo"), text("pkinfo"));
    Reply(res, 200, nlohmann::json{{"id", id}});
  } else if (req.method == "GET" && path == "/sim/events") {
    nlohmann::json list = nlohmann::json::array();
    // admin does not hold mutex_; each method it calls locks for itself, and the loop runs over a
    // copy.
    for (const StoredEvent& event : Events()) list.push_back(ToJson(event));
    Reply(res, 200, list);
  } else if (req.method == "POST" && path == "/sim/next-id") {
    SetNextId(number("id", 1));
    Message(res, 200, "ok");
  } else if (req.method == "GET" && path == "/sim/statuses") {
    nlohmann::json list = nlohmann::json::array();
    for (nlohmann::json& status : Statuses(req.get_param_value("apikey"))) {
      // Moves out of the copy that Statuses returned, so the stored statuses stay.
      list.push_back(std::move(status));
    }
    Reply(res, 200, list);
  } else if (req.method == "GET" && path == "/sim/requests") {
    nlohmann::json list = nlohmann::json::array();
    for (const RecordedRequest& recorded : Requests()) {
      nlohmann::json headers = nlohmann::json::object();
      // A JSON object holds one value per name, so a repeated header would show only its last
      // value.
      for (const auto& [name, value] : recorded.headers) headers[name] = value;
      list.push_back(nlohmann::json{{"route", RouteName(recorded.route)},
                                    {"method", recorded.method},
                                    {"target", recorded.target},
                                    {"headers", std::move(headers)},
                                    {"body", recorded.body}});
    }
    Reply(res, 200, list);
  } else if (req.method == "DELETE" && path == "/sim/requests") {
    ClearRequests();
    Message(res, 200, "ok");
  } else if (req.method == "POST" && path == "/sim/down") {
    // Returns without waiting for the outage; the short pause in the outage thread gives the
    // answer below time to leave.
    GoDown(std::chrono::milliseconds(number("ms", 1000)));
    Message(res, 200, "ok");
  } else {
    Message(res, 404, "ruta del simulador desconocida");
  }
}

}  // namespace qivo::trelvossim

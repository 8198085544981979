#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "server/admin_request.hpp"
#include "server/body_limit.hpp"
#include "server/router.hpp"
#include "utils/error.hpp"

namespace qivo::server {

struct HttpServerOptions {
  // Threads that run the handlers that may block (MySQL, calls to the central service), and what
  // the others hand over to them. A connection holds none while its request arrives or while it
  // waits idle.
  std::size_t workers = 64;
  // An idle connection, new or kept alive, is closed when no byte comes for keepAliveTimeout;
  // once a request begins, its headers and body must have arrived within readTimeout.
  std::chrono::seconds keepAliveTimeout{5};
  std::chrono::seconds readTimeout{30};
  std::chrono::seconds writeTimeout{30};
  // A larger body is answered 413 before it is read (Content-Length) or once it passes the limit
  // (chunked).
  std::size_t maxBody = kDefaultMaxBody;
  // The body bytes held at most by all connections together; a request whose body would pass it
  // is answered 503 before it is read.
  std::size_t maxBuffered = kDefaultMaxBuffered;
  // Connections kept open at most, in all and from one client address; one more is answered
  // 503 and closed as it is accepted, before any of its bytes is read.
  std::size_t maxConnections = 1024;
  std::size_t maxConnectionsPerClient = 64;
  bool accessLog = true;  // one line per request on standard output
  // Path parameters that the access log and the recovery lines show as asterisks: an api key
  // names a location and opens its event intake, so it never appears on the console.
  std::vector<std::string> secretParameters = {"apikey"};
  // Who may use the administration routes; nullptr for AdminPolicyFromEnvironment().
  const AdminPolicy* adminPolicy = nullptr;
};

// The local HTTP API server: access log and recovery on every request, the administration
// policy before the handler of an administration route, redirects for a
// trailing slash (301 for GET, 307 otherwise), "404 page not found" for everything else. One
// thread carries every connection's reading and writing and the handlers that never block; the
// handlers that may block run on the workers.
class HttpServer {
 public:
  explicit HttpServer(std::vector<Route> routes, HttpServerOptions options = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds to every local interface on `port`; an empty port lets the system choose one.
  // Returns the port bound.
  [[nodiscard]] utils::Result<int> Bind(const std::string& port);

  // Serves on the calling thread until Stop(); an error when the server could not serve.
  [[nodiscard]] utils::Status Serve();
  // From any thread: closes the listening socket and every open connection; Serve() returns.
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qivo::server

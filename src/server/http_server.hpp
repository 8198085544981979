#pragma once

#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "utils/error.hpp"

namespace qivo::server {

// One route: method, path with ":name" parameters matching one segment, handler.
struct Route {
  std::string method;
  std::string path;
  httplib::Server::Handler handler;
};

struct HttpServerOptions {
  // Worker threads; each connection holds one while it is open.
  std::size_t workers = 64;
  // How long an idle keep-alive connection may hold a worker, and how long a request may take
  // to arrive: a few idle or slow clients must never starve the desktop software's posts.
  std::chrono::seconds keepAliveTimeout{5};
  std::chrono::seconds readTimeout{30};
  std::chrono::seconds writeTimeout{30};
  bool accessLog = true;  // one line per request on standard output
  // Path parameters that the access log and the recovery lines show as asterisks: an api key
  // names a location and opens its event intake, so it never appears on the console.
  std::vector<std::string> secretParameters = {"apikey"};
};

// The local HTTP API server: access log and recovery on every request, redirects for a
// trailing slash (301 for GET, 307 otherwise), "404 page not found" for everything else.
class HttpServer {
 public:
  explicit HttpServer(std::vector<Route> routes, HttpServerOptions options = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds to every local interface on `port`; an empty port lets the system choose one.
  // Returns the port bound.
  [[nodiscard]] utils::Result<int> Bind(const std::string& port);

  // Serves until Stop(); an error when the server could not serve.
  [[nodiscard]] utils::Status Serve();
  void Stop();

 private:
  struct CompiledRoute;
  void Configure();
  [[nodiscard]] bool RedirectTrailingSlash(const httplib::Request& request,
                                           httplib::Response& response) const;

  // The path as the console shows it: the segment of every secret parameter masked.
  [[nodiscard]] std::string ShownPath(const std::string& path) const;
  void WriteAccessLog(const httplib::Request& request, const httplib::Response& response) const;

  std::vector<Route> routes_;
  std::vector<std::string> secretPrefixes_;  // the literal path before each secret parameter
  std::vector<std::unique_ptr<CompiledRoute>> compiled_;
  HttpServerOptions options_;
  httplib::Server server_;
  bool bound_ = false;
};

// "/dovrel/v1/locations/:apikey" -> "/dovrel/v1/locations/([^/]+)".
std::string RoutePattern(const std::string& path);

}  // namespace qivo::server

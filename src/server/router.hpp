#pragma once

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "server/http_message.hpp"

namespace qivo::server {

// One route: method, path with ":name" parameters matching one segment, and either a handler that
// may block or one that never does.
struct Route {
  std::string method;
  std::string path;
  Handler handler;
  AsyncHandler asyncHandler{};
};

// "/dovrel/v1/locations/:apikey" -> "/dovrel/v1/locations/([^/]+)".
std::string RoutePattern(const std::string& path);

// Picks what answers a request: the route of its method and path (HEAD is served by the GET
// route), a redirect when the path differs from a route only by a trailing slash (301 for GET,
// 307 otherwise, the query kept), and "404 page not found" for everything else, a known path with
// a method no route serves included.
class Router {
 public:
  explicit Router(std::vector<Route> routes);

  // The route that answers `request`, with `request.parameters` filled in; nullptr when the router
  // answers it itself in `response` (a redirect or "404 page not found").
  [[nodiscard]] const Route* Find(Request& request, Response& response) const;

  [[nodiscard]] const std::vector<Route>& routes() const { return routes_; }

 private:
  // The route of `method` whose pattern matches `path`, with its parameters; nullptr for none.
  [[nodiscard]] const Route* Match(const std::string& method, const std::string& path,
                                   std::vector<std::string>* parameters) const;

  std::vector<Route> routes_;
  std::vector<std::regex> patterns_;  // one per route
};

}  // namespace qivo::server

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/http_message.hpp"

namespace qivo::server {

// Who a route answers. An administration route changes locations or shows documents: only the
// clients and the requests that the administration policy allows reach its handler.
enum class RouteAccess { kAnyone, kAdmin };

// Decides on a request once its headers are in, on the io thread and without blocking: an answer
// refuses it before its body is read (the connection is closed then), nothing lets it go on.
using Admission = std::function<std::optional<Response>(const Request&)>;

// One route: method, path with ":name" parameters matching one segment, and either a handler that
// may block or one that never does.
struct Route {
  std::string method;
  std::string path;
  Handler handler;
  AsyncHandler asyncHandler{};
  RouteAccess access = RouteAccess::kAnyone;
  Admission admit{};
};

// A route's path split at "/": literal segments and ":name" parameters. Matching walks the
// request's segments once, in a loop: its cost and its stack do not grow with the length of the
// path, whatever a client sends.
class PathPattern {
 public:
  explicit PathPattern(std::string_view path);

  // Whether `path` matches segment by segment, each segment percent-decoded first (so a "%2F"
  // stays inside its segment); the decoded values of the parameters are appended to
  // `parameters` (when given) in the order of the pattern. `path` must be PercentEncodingIsValid.
  [[nodiscard]] bool Match(std::string_view path, std::vector<std::string>* parameters) const;

 private:
  struct Segment {
    std::string text;  // the literal text; unused for a parameter
    bool parameter = false;
  };
  std::vector<Segment> segments_;
};

// Whether every "%" of `path` starts an escape of two hexadecimal digits other than "%00".
[[nodiscard]] bool PercentEncodingIsValid(std::string_view path);

// Picks what answers a request: a path with a broken escape is answered 400; the route of its
// method and path (HEAD is served by the GET route), a redirect when the path differs from a route
// only by a trailing slash (301 for GET, 307 otherwise, the query kept), and "404 page not found"
// for everything else, a known path with a method no route serves included.
class Router {
 public:
  explicit Router(std::vector<Route> routes);

  // The route that answers `request`, with `request.parameters` filled in; nullptr when the router
  // answers it itself in `response` (a redirect or "404 page not found").
  [[nodiscard]] const Route* Find(Request& request, Response& response) const;

  [[nodiscard]] const std::vector<Route>& routes() const { return routes_; }

 private:
  // The route of `method` whose pattern matches `path`, with its parameters; nullptr for none.
  [[nodiscard]] const Route* Match(const std::string& method, std::string_view path,
                                   std::vector<std::string>* parameters) const;

  std::vector<Route> routes_;
  std::vector<PathPattern> patterns_;  // one per route
};

}  // namespace qivo::server

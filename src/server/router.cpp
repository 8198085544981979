/*
 * Compiles each route's path into a regular expression once, at construction, and tries them in
 * the order given, so the first match wins. A request is looked up with its path as it stands,
 * then without a final slash, and only then gets the 404. The two vectors share their indexes, so
 * they must keep the same order and length.
 */
#include "server/router.hpp"

#include <string_view>

namespace qivo::server {

std::string RoutePattern(const std::string& path) {
  std::string pattern;
  for (size_t i = 0; i < path.size();) {
    if (path[i] == ':') {
      // The name is dropped and only its position counts: ":apikey/held" becomes "([^/]+)/held".
      pattern += "([^/]+)";
      while (i < path.size() && path[i] != '/') ++i;
      continue;
    }
    if (std::string_view(".[]{}()*+?^$|\\").find(path[i]) != std::string_view::npos)
      pattern += '\\';
    pattern += path[i++];
  }
  return pattern;
}

Router::Router(std::vector<Route> routes) : routes_(std::move(routes)) {
  for (const Route& route : routes_) patterns_.emplace_back(RoutePattern(route.path));
}

const Route* Router::Match(const std::string& method, const std::string& path,
                           std::vector<std::string>* parameters) const {
  for (std::size_t i = 0; i < routes_.size(); ++i) {
    std::smatch match;
    if (routes_[i].method != method || !std::regex_match(path, match, patterns_[i])) continue;
    if (parameters != nullptr) {
      parameters->clear();
      // Group 0 is the whole path, so the parameters start at 1.
      for (std::size_t n = 1; n < match.size(); ++n) parameters->push_back(match[n].str());
    }
    return &routes_[i];
  }
  return nullptr;
}

const Route* Router::Find(Request& request, Response& response) const {
  const std::string method = request.method == "HEAD" ? "GET" : request.method;
  if (const Route* route = Match(method, request.path, &request.parameters)) return route;
  const std::string& path = request.path;
  if (path.size() > 1 && path.back() == '/') {
    const std::string trimmed = path.substr(0, path.size() - 1);
    if (Match(method, trimmed, nullptr) != nullptr) {
      std::string target = trimmed;
      if (const auto query = request.target.find('?'); query != std::string::npos) {
        target += request.target.substr(query);
      }
      // HEAD has become GET here and gets 301 too; 307 makes the client repeat its method and
      // body.
      response.status = method == "GET" ? 301 : 307;
      response.SetHeader("Location", target);
      return nullptr;
    }
  }
  response.status = 404;
  response.SetContent("404 page not found", "text/plain");
  return nullptr;
}

}  // namespace qivo::server

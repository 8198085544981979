#include "server/router.hpp"

namespace qivo::server {
namespace {

// The next segment of `path` from `at` (just after a "/"), and `at` moved past it.
std::string_view NextSegment(std::string_view path, std::size_t& at) {
  const std::size_t end = std::min(path.find('/', at), path.size());
  const std::string_view segment = path.substr(at, end - at);
  at = end + 1;
  return segment;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `segment` with its escapes decoded; it has been checked by PercentEncodingIsValid.
std::string Decoded(std::string_view segment) {
  std::string decoded;
  decoded.reserve(segment.size());
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == '%' && i + 2 < segment.size()) {
      decoded += static_cast<char>(HexDigit(segment[i + 1]) * 16 + HexDigit(segment[i + 2]));
      i += 2;
    } else {
      decoded += segment[i];
    }
  }
  return decoded;
}

}  // namespace

bool PercentEncodingIsValid(std::string_view path) {
  for (std::size_t at = path.find('%'); at != std::string_view::npos; at = path.find('%', at + 3)) {
    if (at + 2 >= path.size() || HexDigit(path[at + 1]) < 0 || HexDigit(path[at + 2]) < 0 ||
        (path[at + 1] == '0' && path[at + 2] == '0')) {
      return false;
    }
  }
  return true;
}

PathPattern::PathPattern(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::string_view segment = NextSegment(path, at);
    if (segment.starts_with(':')) {
      segments_.push_back({"", true});
    } else {
      segments_.push_back({std::string(segment), false});
    }
  }
}

bool PathPattern::Match(std::string_view path, std::vector<std::string>* parameters) const {
  if (!path.starts_with('/')) return false;
  path.remove_prefix(1);
  std::vector<std::string> values;
  std::size_t at = 0;
  for (const Segment& expected : segments_) {
    if (at > path.size()) return false;  // the path has fewer segments
    const std::string_view raw = NextSegment(path, at);
    if (expected.parameter) {
      if (raw.empty()) return false;  // a parameter is one whole, non-empty segment
      values.push_back(Decoded(raw));
    } else if (raw != expected.text &&
               (raw.find('%') == std::string_view::npos || Decoded(raw) != expected.text)) {
      return false;
    }
  }
  if (at <= path.size()) return false;  // the path has more segments
  if (parameters != nullptr) {
    for (std::string& value : values) parameters->push_back(std::move(value));
  }
  return true;
}

Router::Router(std::vector<Route> routes) : routes_(std::move(routes)) {
  for (const Route& route : routes_) patterns_.emplace_back(route.path);
}

const Route* Router::Match(const std::string& method, std::string_view path,
                           std::vector<std::string>* parameters) const {
  for (std::size_t i = 0; i < routes_.size(); ++i) {
    if (routes_[i].method != method) continue;
    if (parameters != nullptr) parameters->clear();
    if (patterns_[i].Match(path, parameters)) return &routes_[i];
  }
  return nullptr;
}

const Route* Router::Find(Request& request, Response& response) const {
  if (!PercentEncodingIsValid(request.path)) {
    response.status = 400;
    response.SetContent("400 bad request", "text/plain");
    return nullptr;
  }
  const std::string method = request.method == "HEAD" ? "GET" : request.method;
  if (const Route* route = Match(method, request.path, &request.parameters)) return route;
  const std::string& path = request.path;
  if (path.size() > 1 && path.back() == '/') {
    const std::string_view trimmed = std::string_view(path).substr(0, path.size() - 1);
    if (Match(method, trimmed, nullptr) != nullptr) {
      std::string target(trimmed);
      if (const auto query = request.target.find('?'); query != std::string::npos) {
        target += request.target.substr(query);
      }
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

#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "server/http_message.hpp"
#include "server/router.hpp"

namespace qivo::server {

// How the console shows requests: one access-log line per request on standard output, with the
// path segments of secret parameters (an api key names a location and opens its event intake)
// shown as asterisks.
class AccessLog {
 public:
  AccessLog(const std::vector<Route>& routes, const std::vector<std::string>& secretParameters);

  // The path with the segment of every secret parameter masked.
  [[nodiscard]] std::string ShownPath(const std::string& path) const;

  void Write(const Request& request, const Response& response,
             std::chrono::steady_clock::duration elapsed) const;

 private:
  std::vector<std::string> secretPrefixes_;  // the literal path before each secret parameter
};

}  // namespace qivo::server

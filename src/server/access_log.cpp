/*
 * Turns finished requests into console log lines whose secret path segments are masked. The
 * constructor matches the route patterns against the secret parameter names once and keeps the
 * literal text before each as a prefix. Write then masks the path through ShownPath, shortens it
 * and queues the formatting on the console. The prefixes do not change after construction, so the
 * const methods only read them.
 */
#include "server/access_log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "platform/local_time.hpp"
#include "utils/console.hpp"
#include "utils/time_format.hpp"

namespace qivo::server {
namespace {

// "::ffff:127.0.0.1" (an IPv4 client on the dual-stack socket) is shown as "127.0.0.1".
std::string_view ShownClient(const std::string& address) {
  constexpr std::string_view kMapped = "::ffff:";
  std::string_view view = address;
  // The dot test leaves a mapped address in hexadecimal form, such as "::ffff:7f00:1", whole.
  if (view.starts_with(kMapped) && view.find('.') != std::string_view::npos)
    view.remove_prefix(kMapped.size());
  // The view points into the caller's string, so Write copies it before queueing.
  return view;
}

// A refused target may be kilobytes long: the console shows its beginning.
constexpr std::size_t kShownPathLimit = 200;

std::string Shortened(std::string path) {
  if (path.size() > kShownPathLimit) {
    path.resize(kShownPathLimit);
    path += "...";
  }
  return path;
}

}  // namespace

AccessLog::AccessLog(const std::vector<Route>& routes,
                     const std::vector<std::string>& secretParameters) {
  for (const Route& route : routes) {
    for (const std::string& name : secretParameters) {
      const std::size_t at = route.path.find("/:" + name);
      if (at == std::string::npos) continue;
      const std::size_t after = at + 2 + name.size();
      // The name must fill its segment: with "key", the route "/a/:keyId" gives no prefix. For
      // "/events/:key/x", at is 7, after is 12 and the prefix is "/events/".
      if (after != route.path.size() && route.path[after] != '/') continue;
      const std::string prefix = route.path.substr(0, at + 1);
      if (std::find(secretPrefixes_.begin(), secretPrefixes_.end(), prefix) ==
          secretPrefixes_.end()) {
        secretPrefixes_.push_back(prefix);
      }
    }
  }
}

std::string AccessLog::ShownPath(const std::string& path) const {
  for (const std::string& prefix : secretPrefixes_) {
    if (!path.starts_with(prefix)) continue;
    const std::size_t end = std::min(path.find('/', prefix.size()), path.size());
    std::string shown = path;
    std::fill(shown.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
              shown.begin() + static_cast<std::ptrdiff_t>(end), '*');
    return shown;
  }
  return path;
}

void AccessLog::Write(const Request& request, const Response& response,
                      std::chrono::steady_clock::duration elapsed) const {
  // Formed on the console's thread: here only what it needs is copied.
  utils::Console().WriteLater(
      [now = std::chrono::system_clock::now(), status = response.status,
       elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed),
       client = std::string(ShownClient(request.clientAddress)), method = request.method,
       path = Shortened(ShownPath(request.path))] {
        const platform::LocalTime t = platform::ToLocal(now);
        return fmt::format(
            "[HTTP] {:04}/{:02}/{:02} - {:02}:{:02}:{:02} | {:3} | {:>13} | {:>15} | {:<7} "
            "\"{}\"\n",
            t.year, t.month, t.day, t.hour, t.minute, t.second, status,
            utils::FormatDuration(elapsed), client, method, path);
      });
}

}  // namespace qivo::server

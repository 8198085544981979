#include "server/http_server.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <regex>

#include "utils/time_format.hpp"

namespace qivo::server {

struct HttpServer::CompiledRoute {
  std::string method;
  std::regex pattern;
};

namespace {

// The start of the request being served on this worker thread, for the access log: routing,
// the handler and the logger of one request all run on the same worker.
thread_local std::chrono::steady_clock::time_point requestStart;

// Every interface, IPv4 too, and a clear failure when another process holds the port (the
// library's default SO_REUSEPORT would let a second agent bind it silently).
void SocketOptions(int socket) {
  const int yes = 1;
  const int no = 0;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  ::setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
}

// "::ffff:127.0.0.1" (an IPv4 client on the dual-stack socket) is shown as "127.0.0.1".
std::string_view ClientAddress(const std::string& address) {
  constexpr std::string_view kMapped = "::ffff:";
  std::string_view view = address;
  if (view.starts_with(kMapped) && view.find('.') != std::string_view::npos)
    view.remove_prefix(kMapped.size());
  return view;
}

}  // namespace

void HttpServer::WriteAccessLog(const httplib::Request& request,
                                const httplib::Response& response) const {
  const auto elapsed = std::chrono::steady_clock::now() - requestStart;
  const auto now = std::chrono::system_clock::now();
  const platform::LocalTime t = platform::ToLocal(now);
  const std::string line = fmt::format(
      "[HTTP] {:04}/{:02}/{:02} - {:02}:{:02}:{:02} | {:3} | {:>13} | {:>15} | {:<7} \"{}\"\n",
      t.year, t.month, t.day, t.hour, t.minute, t.second, response.status,
      utils::FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed)),
      ClientAddress(request.remote_addr), request.method, ShownPath(request.path));
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::string HttpServer::ShownPath(const std::string& path) const {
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

std::string RoutePattern(const std::string& path) {
  std::string pattern;
  for (size_t i = 0; i < path.size();) {
    if (path[i] == ':') {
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

HttpServer::HttpServer(std::vector<Route> routes, HttpServerOptions options)
    : routes_(std::move(routes)), options_(options) {
  Configure();
}

HttpServer::~HttpServer() { Stop(); }

void HttpServer::Configure() {
  const std::size_t workers = options_.workers;
  server_.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  server_.set_tcp_nodelay(true);
  server_.set_socket_options(SocketOptions);
  server_.set_keep_alive_max_count(100'000);
  server_.set_keep_alive_timeout(options_.keepAliveTimeout.count());
  server_.set_read_timeout(options_.readTimeout);
  server_.set_write_timeout(options_.writeTimeout);

  server_.set_pre_routing_handler([this](const httplib::Request& request,
                                         httplib::Response& response) {
    requestStart = std::chrono::steady_clock::now();
    return RedirectTrailingSlash(request, response) ? httplib::Server::HandlerResponse::Handled
                                                    : httplib::Server::HandlerResponse::Unhandled;
  });
  // Recovery: a handler that fails unexpectedly is answered 500 with an empty body.
  server_.set_exception_handler([this](const httplib::Request& request, httplib::Response& response,
                                       std::exception_ptr fault) {
    std::string what = "fallo desconocido";
    try {
      std::rethrow_exception(fault);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    std::fprintf(stderr, "[Recovery] fallo en %s %s: %s\n", request.method.c_str(),
                 ShownPath(request.path).c_str(), what.c_str());
    response.status = 500;
    response.body.clear();
    response.headers.clear();
  });
  // Only requests that no route served get the plain 404 text; handlers' own error replies stay.
  server_.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& response) {
        if (response.status != 404 || !response.body.empty()) {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        response.set_content("404 page not found", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
      }));
  if (options_.accessLog) {
    server_.set_logger([this](const httplib::Request& request, const httplib::Response& response) {
      WriteAccessLog(request, response);
    });
  }

  for (const Route& route : routes_) {
    for (const std::string& name : options_.secretParameters) {
      const std::size_t at = route.path.find("/:" + name);
      if (at == std::string::npos) continue;
      const std::size_t after = at + 2 + name.size();
      if (after != route.path.size() && route.path[after] != '/') continue;
      const std::string prefix = route.path.substr(0, at + 1);
      if (std::find(secretPrefixes_.begin(), secretPrefixes_.end(), prefix) ==
          secretPrefixes_.end()) {
        secretPrefixes_.push_back(prefix);
      }
    }
    const std::string pattern = RoutePattern(route.path);
    compiled_.push_back(
        std::make_unique<CompiledRoute>(CompiledRoute{route.method, std::regex(pattern)}));
    if (route.method == "GET") server_.Get(pattern, route.handler);
    if (route.method == "POST") server_.Post(pattern, route.handler);
    if (route.method == "PUT") server_.Put(pattern, route.handler);
    if (route.method == "DELETE") server_.Delete(pattern, route.handler);
    if (route.method == "PATCH") server_.Patch(pattern, route.handler);
  }
}

bool HttpServer::RedirectTrailingSlash(const httplib::Request& request,
                                       httplib::Response& response) const {
  const std::string& path = request.path;
  if (path.size() < 2 || path.back() != '/') return false;
  const std::string trimmed = path.substr(0, path.size() - 1);
  const std::string& method = request.method == "HEAD" ? std::string("GET") : request.method;
  for (const auto& route : compiled_) {
    if (route->method != method || !std::regex_match(trimmed, route->pattern)) continue;
    std::string target = trimmed;
    if (const auto query = request.target.find('?'); query != std::string::npos) {
      target += request.target.substr(query);
    }
    response.status = method == "GET" ? 301 : 307;
    response.set_header("Location", target);
    return true;
  }
  return false;
}

utils::Result<int> HttpServer::Bind(const std::string& port) {
  int number = 0;
  if (!port.empty()) {
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (ec != std::errc() || end != port.data() + port.size() || number < 0 || number > 65535) {
      return utils::Error("listen tcp: address " + port + ": invalid port");
    }
  }
  // Every interface: IPv6 with IPv4 mapped, or IPv4 alone where the machine has no IPv6.
  for (const char* host : {"::", "0.0.0.0"}) {
    const int bound = number == 0 ? server_.bind_to_any_port(host)
                                  : (server_.bind_to_port(host, number) ? number : -1);
    if (bound > 0) {
      bound_ = true;
      return bound;
    }
  }
  return utils::Error("listen tcp :" + port + ": bind: address already in use or not available");
}

utils::Status HttpServer::Serve() {
  if (!bound_) return utils::Error("el servidor HTTP no esta escuchando");
  if (!server_.listen_after_bind()) return utils::Error("el servidor HTTP se detuvo con error");
  return {};
}

void HttpServer::Stop() {
  if (server_.is_running()) server_.stop();
}

}  // namespace qivo::server

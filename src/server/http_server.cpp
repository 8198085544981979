#include "server/http_server.hpp"

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <charconv>
#include <cstdio>
#include <exception>

#include "server/access_log.hpp"
#include "server/connection_limits.hpp"
#include "server/http_connection.hpp"

namespace qivo::server {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Runs a handler; the text of what it threw, empty when it returned.
template <class Handle>
std::string FaultOf(Handle&& handle) {
  try {
    handle();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "fallo desconocido";
  }
  return {};
}

Response InternalError() {
  Response response;
  response.status = 500;
  return response;
}

}  // namespace

struct HttpServer::State {
  State(std::vector<Route> routes, const HttpServerOptions& options)
      : router(std::move(routes)),
        accessLog(router.routes(), options.secretParameters),
        adminPolicy(options.adminPolicy != nullptr ? *options.adminPolicy
                                                   : AdminPolicyFromEnvironment()),
        context(options),
        limits(options.maxConnections, options.maxConnectionsPerClient),
        workers(options.workers) {
    context.admit = [this](Request& request, Response& response) {
      return Admit(request, response);
    };
    context.dispatch = [this](Request& request, const Route& route, Clock::time_point received,
                              Responder respond) {
      Dispatch(request, route, received, std::move(respond));
    };
    if (options.accessLog) {
      context.log = [this](const Request& request, const Response& response,
                           Clock::time_point received) {
        accessLog.Write(request, response, Clock::now() - received);
      };
    }
  }

  // Runs on the io thread with the request's headers: the route, unless the router answers
  // itself, the administration policy refuses the request or the route's admission does.
  const Route* Admit(Request& request, Response& response) const {
    const Route* route = router.Find(request, response);
    if (route == nullptr) return nullptr;
    if (route->access == RouteAccess::kAdmin) {
      if (auto refused = adminPolicy.Refusal(request)) {
        response = std::move(*refused);
        return nullptr;
      }
    }
    if (route->admit) {
      std::optional<Response> refused;
      const std::string fault = FaultOf([&] { refused = route->admit(request); });
      if (!fault.empty()) {
        ReportFault(request, fault);
        response = InternalError();
        return nullptr;
      }
      if (refused) {
        response = std::move(*refused);
        return nullptr;
      }
    }
    return route;
  }

  // Runs on the io thread once the body is in. The handlers that never block are run here, the
  // others on a worker. Recovery: a handler that fails unexpectedly is answered 500 with an
  // empty body, and the server goes on.
  void Dispatch(Request& request, const Route& route, Clock::time_point received,
                Responder respond) {
    Responder answer = [this, &request, received, respond = std::move(respond),
                        answered = std::make_shared<std::atomic<bool>>(false)](Response response) {
      if (answered->exchange(true)) return;
      if (context.log) context.log(request, response, received);
      respond(std::move(response));
    };
    if (route.asyncHandler) {
      const utils::Executors executors{io.get_executor(), workers.get_executor()};
      const std::string fault = FaultOf([&] { route.asyncHandler(request, executors, answer); });
      if (!fault.empty()) Recover(request, fault, answer);
    } else {
      net::post(workers, [this, &route, &request, answer = std::move(answer)] {
        Response reply;
        const std::string fault = FaultOf([&] { route.handler(request, reply); });
        if (!fault.empty()) {
          Recover(request, fault, answer);
          return;
        }
        answer(std::move(reply));
      });
    }
  }

  void ReportFault(const Request& request, const std::string& fault) const {
    std::fprintf(stderr, "[Recovery] fallo en %s %s: %s\n", request.method.c_str(),
                 accessLog.ShownPath(request.path).c_str(), fault.c_str());
  }

  void Recover(const Request& request, const std::string& fault, const Responder& answer) const {
    ReportFault(request, fault);
    answer(InternalError());
  }

  void Accept() {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
      if (ec) {
        // Out of descriptors or a similar passing failure: try again in a moment instead of
        // spinning.
        retry.expires_after(std::chrono::milliseconds(100));
        retry.async_wait([this](boost::system::error_code waited) {
          if (!waited) Accept();
        });
        return;
      }
      boost::system::error_code unknown;
      const auto remote = socket.remote_endpoint(unknown);
      auto slot = limits.Admit(unknown ? std::string() : remote.address().to_string());
      if (slot == nullptr) {
        Turn(std::move(socket));
        Accept();
        return;
      }
      auto connection = std::make_shared<Connection>(std::move(socket), context, std::move(slot));
      Remember(connection);
      connection->Start();
      Accept();
    });
  }

  // A client over its share, or any while the server is full: a short 503 if the socket takes
  // it at once, then closed, without waiting for a byte of it.
  static void Turn(tcp::socket socket) {
    static constexpr std::string_view kFull =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n"
        "Retry-After: 1\r\n\r\n";
    boost::system::error_code ignored;
    socket.non_blocking(true, ignored);
    (void)socket.write_some(net::buffer(kFull.data(), kFull.size()), ignored);
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  // The open connections, for Stop(); only the io thread touches the list.
  void Remember(const std::shared_ptr<Connection>& connection) {
    if (connections.size() >= pruneAt) {
      std::erase_if(connections, [](const auto& weak) { return weak.expired(); });
      pruneAt = std::max<std::size_t>(64, connections.size() * 2);
    }
    connections.push_back(connection);
  }

  void Shutdown() {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    retry.cancel();
    for (const auto& weak : connections) {
      if (auto connection = weak.lock()) connection->Close();
    }
    connections.clear();
    io.stop();
  }

  Router router;
  AccessLog accessLog;
  const AdminPolicy& adminPolicy;
  ConnectionContext context;
  ConnectionLimits limits;
  net::io_context io{1};
  tcp::acceptor acceptor{io};
  net::steady_timer retry{io};
  std::vector<std::weak_ptr<Connection>> connections;
  std::size_t pruneAt = 64;
  // Last, so that it is joined first: a handler still running may post its reply to `io`.
  net::thread_pool workers;
};

HttpServer::HttpServer(std::vector<Route> routes, HttpServerOptions options)
    : state_(std::make_unique<State>(std::move(routes), options)) {}

HttpServer::~HttpServer() {
  Stop();
  state_->workers.join();
}

utils::Result<int> HttpServer::Bind(const std::string& port) {
  int number = 0;
  if (!port.empty()) {
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (ec != std::errc() || end != port.data() + port.size() || number < 0 || number > 65535) {
      return utils::Error("listen tcp: address " + port + ": invalid port");
    }
  }
  // Every interface: IPv6 with IPv4 mapped, or IPv4 alone where the machine has no IPv6. Only
  // SO_REUSEADDR: with SO_REUSEPORT a second agent could bind the same port silently.
  tcp::acceptor& acceptor = state_->acceptor;
  for (const tcp& protocol : {tcp::v6(), tcp::v4()}) {
    boost::system::error_code ec;
    acceptor.open(protocol, ec);
    if (ec) continue;
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (protocol == tcp::v6()) acceptor.set_option(net::ip::v6_only(false), ec);
    acceptor.bind(tcp::endpoint(protocol, static_cast<unsigned short>(number)), ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (!ec) return static_cast<int>(acceptor.local_endpoint().port());
    acceptor.close(ec);
  }
  return utils::Error("listen tcp :" + port + ": bind: address already in use or not available");
}

utils::Status HttpServer::Serve() {
  if (!state_->acceptor.is_open()) return utils::Error("el servidor HTTP no esta escuchando");
  state_->Accept();
  try {
    state_->io.run();
  } catch (const std::exception& e) {
    return utils::Error(std::string("el servidor HTTP se detuvo con error: ") + e.what());
  }
  return {};
}

void HttpServer::Stop() {
  net::post(state_->io, [state = state_.get()] { state->Shutdown(); });
}

}  // namespace qivo::server

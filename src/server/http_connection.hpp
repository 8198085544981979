#pragma once

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "server/body_limit.hpp"
#include "server/connection_limits.hpp"
#include "server/http_message.hpp"
#include "server/http_server.hpp"

namespace qivo::server {

using Clock = std::chrono::steady_clock;

// What every connection of one server shares.
struct ConnectionContext {
  explicit ConnectionContext(const HttpServerOptions& serverOptions)
      : options(serverOptions), budget(serverOptions.maxBuffered) {}

  HttpServerOptions options;
  // Runs on the io thread as soon as a request's headers are in: the route that answers it, or
  // nullptr with `response` filled in when the request is answered before its body is read (the
  // router's own answers, the administration policy, the route's admission).
  std::function<const Route*(Request&, Response& response)> admit;
  // Runs on the io thread once the body is in: has `route` answer the request (with recovery and
  // its access-log line) through the responder, at once or later from another thread.
  std::function<void(Request&, const Route& route, Clock::time_point received, Responder)> dispatch;
  // The access-log line of a reply the server makes itself (413, 503 ...); empty without log.
  std::function<void(const Request&, const Response&, Clock::time_point received)> log;
  // The body bytes that the connections hold together.
  BodyBudget budget;
  // Where closing connections read what their clients still send, to throw it away. Shared: the
  // bytes are never looked at.
  std::array<char, 64 * 1024> drain{};
};

// One client connection. Its reading and writing run on the server's io thread and hold no
// thread while they wait; the reply to a request goes back to the io thread from wherever its
// handler answered. Requests on one connection are answered one after the other.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // `slot` is the connection's place among the server's, held while it lives.
  Connection(boost::asio::ip::tcp::socket socket, ConnectionContext& context,
             std::unique_ptr<ConnectionLimits::Slot> slot);
  ~Connection();

  void Start();
  // Ends the connection at once; pending reads and writes are cancelled.
  void Close();

 private:
  void WaitForRequest();
  void ReadHeader();
  void OnHeader(boost::beast::error_code ec);
  // Takes the body's share of the budget: all of a Content-Length at once, a chunked body as it
  // grows. False when it does not fit.
  [[nodiscard]] bool Reserve(std::size_t total);
  void ReadBody();
  void ReadChunked();
  void OnBody(boost::beast::error_code ec);
  // Method, target, path and client of a request whose header has been read.
  template <class Header>
  [[nodiscard]] Request RequestLine(const Header& header) const;
  void Dispatch();
  void Reply(Response response, bool keepAlive, bool headOnly);
  void OnWritten(boost::beast::error_code ec, bool keepAlive);
  // Ends a connection whose request could not be read: a body over the limit is answered 413, a
  // request that breaks the protocol 400; a deadline or a client that went away just closes it.
  void Fail(boost::beast::error_code ec);
  void Reject(int status, std::string text);
  // Answers the request being read without reading the rest of it, and closes the connection.
  void Refuse(Response response);
  // Closes after a reply without dropping it: the sending side first, then what the client still
  // sends is read and thrown away for a moment, so the close does not reset the connection
  // before the client has read the reply.
  void Linger();
  void Drain(std::size_t thrownAway);
  void WaitOut();
  void ReleaseBody();
  // Whether the client has closed its side already: the answer would reach no one.
  [[nodiscard]] bool ClientHasGone();

  ConnectionContext& context_;
  std::unique_ptr<ConnectionLimits::Slot> slot_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  Request request_;  // the request being answered
  const Route* route_ = nullptr;
  Clock::time_point received_;
  std::size_t reserved_ = 0;  // this connection's share of the body budget
  boost::beast::http::response<boost::beast::http::string_body> reply_;
  std::optional<boost::asio::steady_timer> lingerTimer_;
  std::string clientAddress_;
};

}  // namespace qivo::server

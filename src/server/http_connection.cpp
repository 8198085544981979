#include "server/http_connection.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

namespace qivo::server {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// The longest request target (path and query) that is read. The API's own targets are short; a
// path parameter is an api key of a few dozen characters.
constexpr std::size_t kTargetLimit = 8 * 1024;
constexpr std::size_t kFirstRead = 4096;
constexpr auto kLingerTime = std::chrono::seconds(2);
// What is read and thrown away at most after a reply that closes, enough for the rest of a small
// refused request; a client that sends on is left waiting until the linger time is up.
constexpr std::size_t kLingerBytes = 64 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Whether the request line in `buffer` alone is longer than a target may be: it has no end within
// the limit, or ends beyond it.
bool RequestLineTooLong(const beast::flat_buffer& buffer) {
  const auto data = buffer.cdata();
  const std::string_view received(static_cast<const char*>(data.data()), data.size());
  return std::min(received.find("\r\n"), received.size()) > kTargetLimit;
}

// The answer to a body that does not fit in what the server holds for all its connections.
Response Busy() {
  Response busy;
  busy.status = 503;
  busy.SetHeader("Retry-After", "1");
  busy.SetContent("503 server busy", "text/plain");
  return busy;
}

// A body is framed by chunked coding alone or by a Content-Length. Any other transfer coding
// ("xchunked", "chunked, identity"), or both framings at once, leaves its end unknown: reading on
// would take the rest of the body for the next request.
template <class Header>
bool BodyFramingIsClear(const Header& header) {
  const auto codings = header.equal_range(http::field::transfer_encoding);
  if (codings.first == codings.second) return true;
  if (std::next(codings.first) != codings.second) return false;
  beast::string_view coding = codings.first->value();
  while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) {
    coding.remove_prefix(1);
  }
  while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t'))
    coding.remove_suffix(1);
  return beast::iequals(coding, "chunked") &&
         header.find(http::field::content_length) == header.end();
}

bool BrokeTheProtocol(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

}  // namespace

Connection::Connection(tcp::socket socket, ConnectionContext& context,
                       std::unique_ptr<ConnectionLimits::Slot> slot)
    : context_(context), slot_(std::move(slot)), stream_(std::move(socket)) {}

Connection::~Connection() { ReleaseBody(); }

void Connection::ReleaseBody() {
  context_.budget.Give(reserved_);
  reserved_ = 0;
}

void Connection::Start() {
  beast::error_code ec;
  const auto remote = stream_.socket().remote_endpoint(ec);
  if (!ec) clientAddress_ = remote.address().to_string();
  stream_.socket().set_option(tcp::no_delay(true), ec);
  // For the look at whether the client has gone (a peek that must not wait); the reads and
  // writes of the connection are asynchronous and do not mind.
  stream_.socket().non_blocking(true, ec);
  WaitForRequest();
}

void Connection::Close() {
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream_.close();
}

// Between requests a connection costs a socket and a buffer: it waits for the first byte of the
// next request for keepAliveTimeout at most.
void Connection::WaitForRequest() {
  if (buffer_.size() > 0) {  // the next request came with the last one
    ReadHeader();
    return;
  }
  stream_.expires_after(context_.options.keepAliveTimeout);
  stream_.async_read_some(buffer_.prepare(kFirstRead),
                          [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                            if (ec) {
                              self->Close();
                              return;
                            }
                            self->buffer_.commit(n);
                            self->ReadHeader();
                          });
}

// From its first byte, the whole request (headers and body) must arrive within readTimeout.
void Connection::ReadHeader() {
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  parser_->body_limit(context_.options.maxBody);
  stream_.expires_after(context_.options.readTimeout);
  http::async_read_header(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
}

void Connection::OnHeader(beast::error_code ec) {
  // The parser refuses a Content-Length over the limit here, before any of the body is read.
  if (ec) {
    Fail(ec);
    return;
  }
  const auto& header = parser_->get();
  if (header.target().size() > kTargetLimit) {
    Reject(414, "414 URI too long");
    return;
  }
  if (!BodyFramingIsClear(header)) {
    Reject(400, "400 bad request");
    return;
  }
  received_ = Clock::now();
  request_ = RequestLine(header);
  for (const auto& field : header) {
    request_.headers.emplace(std::string(field.name_string()), std::string(field.value()));
  }
  // Route, access and the route's own checks are decided now: a request that is refused costs
  // no body.
  Response refusal;
  route_ = context_.admit(request_, refusal);
  if (route_ == nullptr) {
    Refuse(std::move(refusal));
    return;
  }
  if (const auto length = parser_->content_length(); length && !Reserve(*length)) {
    Refuse(Busy());
    return;
  }
  // A client that waits for leave to send its body gets it now that the request is accepted.
  if (beast::iequals(header[http::field::expect], "100-continue") && !parser_->is_done()) {
    net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()),
                     [self = shared_from_this()](beast::error_code ec2, std::size_t) {
                       if (ec2) {
                         self->Close();
                         return;
                       }
                       self->ReadBody();
                     });
    return;
  }
  ReadBody();
}

bool Connection::Reserve(std::size_t total) {
  if (total <= reserved_) return true;
  if (!context_.budget.Take(total - reserved_)) return false;
  reserved_ = total;
  return true;
}

void Connection::ReadBody() {
  // A request with neither Content-Length nor chunked encoding has no body: it is done here.
  if (parser_->is_done()) {
    Dispatch();
    return;
  }
  if (parser_->chunked()) {
    ReadChunked();
    return;
  }
  http::async_read(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnBody(ec); });
}

// A chunked body announces no length: it takes its share of the budget step by step, ahead of
// each read, and is answered 503 once the next step no longer fits.
void Connection::ReadChunked() {
  constexpr std::size_t kStep = 64 * 1024;
  const std::size_t held = parser_->get().body().size() + buffer_.size();
  if (!Reserve(std::min(held + kStep, std::max(held, context_.options.maxBody)))) {
    Refuse(Busy());
    return;
  }
  http::async_read_some(stream_, buffer_, *parser_,
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                          if (ec || self->parser_->is_done()) {
                            self->OnBody(ec);
                          } else {
                            self->ReadChunked();
                          }
                        });
}

void Connection::OnBody(beast::error_code ec) {
  if (ec) {
    Fail(ec);
    return;
  }
  Dispatch();
}

template <class Header>
Request Connection::RequestLine(const Header& header) const {
  Request request;
  request.method = std::string(header.method_string());
  request.target = std::string(header.target());
  request.path = request.target.substr(0, request.target.find('?'));
  request.clientAddress = clientAddress_;
  return request;
}

bool Connection::ClientHasGone() {
  if (buffer_.size() > 0) return false;  // it sent more: the next request
  auto& socket = stream_.socket();
  beast::error_code ec;
  char next = 0;
  const std::size_t got = socket.receive(net::buffer(&next, 1), tcp::socket::message_peek, ec);
  return (!ec && got == 0) || ec == net::error::eof || ec == net::error::connection_reset;
}

void Connection::Dispatch() {
  // A client that gave up while its request waited (a busy server reads what the system kept for
  // it later) hears no answer: an event stored now would be posted again by its retry. A GET or
  // HEAD changes nothing, so it is answered without the look.
  const bool changes = request_.method != "GET" && request_.method != "HEAD";
  if (changes && ClientHasGone()) {
    Response gone;
    gone.status = 503;
    gone.SetContent("503 client gone", "text/plain");
    Refuse(std::move(gone));
    return;
  }
  auto message = parser_->release();
  parser_.reset();
  request_.body = std::move(message.body());
  const bool keepAlive = message.keep_alive();
  const bool headOnly = message.method() == http::verb::head;

  // The handler may take seconds; no deadline runs while it does. An answer given on the io
  // thread (a handler that never blocks) is written at once, one from a worker is posted back.
  stream_.expires_never();
  context_.dispatch(request_, *route_, received_,
                    [self = shared_from_this(), keepAlive, headOnly](Response response) {
                      net::dispatch(
                          self->stream_.get_executor(),
                          [self, response = std::move(response), keepAlive, headOnly]() mutable {
                            self->Reply(std::move(response), keepAlive, headOnly);
                          });
                    });
}

void Connection::Reply(Response response, bool keepAlive, bool headOnly) {
  reply_ = {};
  reply_.version(11);
  reply_.result(static_cast<unsigned>(response.status));
  for (auto& [name, value] : response.headers) reply_.insert(name, value);
  reply_.keep_alive(keepAlive);
  if (headOnly) {
    reply_.content_length(response.body.size());
  } else {
    reply_.body() = std::move(response.body);
    reply_.prepare_payload();
  }
  stream_.expires_after(context_.options.writeTimeout);
  http::async_write(stream_, reply_,
                    [self = shared_from_this(), keepAlive](beast::error_code ec, std::size_t) {
                      self->OnWritten(ec, keepAlive);
                    });
}

void Connection::OnWritten(beast::error_code ec, bool keepAlive) {
  // The request has been answered: its body goes, and with it its share of the budget.
  request_ = {};
  route_ = nullptr;
  ReleaseBody();
  if (ec) {
    Close();
  } else if (keepAlive) {
    WaitForRequest();
  } else {
    Linger();
  }
}

void Connection::Fail(beast::error_code ec) {
  if (ec == http::error::body_limit) {
    Reject(413, "413 request body too large");
  } else if (ec == http::error::header_limit) {
    if (RequestLineTooLong(buffer_)) {
      Reject(414, "414 URI too long");
    } else {
      Reject(431, "431 request header fields too large");
    }
  } else if (BrokeTheProtocol(ec)) {
    Reject(400, "400 bad request");
  } else {
    Close();
  }
}

void Connection::Reject(int status, std::string text) {
  Response response;
  response.status = status;
  response.SetContent(std::move(text), "text/plain");
  // A Content-Length over the limit fails the header before it is complete, but the request
  // line has been read by then: the reply gets its access-log line.
  if (parser_ && !parser_->get().target().empty() && context_.log) {
    context_.log(RequestLine(parser_->get()), response, Clock::now());
  }
  parser_.reset();
  buffer_.clear();
  Reply(std::move(response), false, false);
}

void Connection::Refuse(Response response) {
  if (context_.log) context_.log(request_, response, received_);
  // Without a body, or with all of it read already, the connection can stay open.
  const bool keepAlive = parser_->is_done() && parser_->keep_alive();
  const bool headOnly = parser_->get().method() == http::verb::head;
  parser_.reset();
  if (!keepAlive) buffer_.clear();  // the rest of the request is never read
  Reply(std::move(response), keepAlive, headOnly);
}

void Connection::Linger() {
  // A closing connection carries no more requests: its place goes to the next client at once.
  slot_.reset();
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.expires_after(kLingerTime);
  Drain(0);
}

void Connection::Drain(std::size_t thrownAway) {
  stream_.async_read_some(net::buffer(context_.drain), [self = shared_from_this(), thrownAway](
                                                           beast::error_code ec, std::size_t n) {
    if (ec) {
      self->Close();
    } else if (thrownAway + n >= kLingerBytes) {
      self->WaitOut();
    } else {
      self->Drain(thrownAway + n);
    }
  });
}

// A client that goes on sending after its answer is not read any more: the system's buffers fill,
// its sending waits, and the connection ends when the linger time is up. Reading on would give
// it the io thread's time, and closing at once could reset the answer away before it is read.
void Connection::WaitOut() {
  lingerTimer_.emplace(stream_.get_executor());
  lingerTimer_->expires_after(kLingerTime);
  lingerTimer_->async_wait([self = shared_from_this()](beast::error_code) { self->Close(); });
}

}  // namespace qivo::server

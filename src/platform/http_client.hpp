#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/handle_pool.hpp"

namespace qivo::platform {

// Every exchange with an outside service is bounded by this, reading the reply included.
inline constexpr std::chrono::milliseconds kHttpTimeout = std::chrono::seconds(30);
inline constexpr long kHttpMaxRedirects = 10;

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;  // sent when not empty, and always with POST
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// An HTTP client on libcurl: http and https only, redirects followed (at most
// kHttpMaxRedirects in a row), certificates verified, a proxy taken from the usual environment
// variables, the whole exchange limited by a time-out. Connections are kept open and reused by
// later requests of the same client. Safe to use from several threads: each request takes a
// connection handle of its own.
class HttpClient {
 public:
  explicit HttpClient(std::chrono::milliseconds timeout = kHttpTimeout);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and reads the whole reply. Any status is a reply; an error means no whole
  // reply came, and reads `<METHOD> "<url>": <reason>`. Its kind is kAnswerCutShort when the
  // status line of a reply (not a redirect) had arrived before the exchange failed (its body
  // could not be read), else kNoAnswer (no connection, time-out, too many redirects, unsupported
  // scheme, ...).
  [[nodiscard]] base::Result<HttpResponse> Send(const HttpRequest& request);

  [[nodiscard]] std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  struct Handle;  // one per platform: a curl handle, a WinHTTP session
  static std::unique_ptr<Handle> newHandle();

  std::chrono::milliseconds timeout_;
  // Handles kept open between requests; beyond this many idle ones, handles are closed.
  HandlePool<Handle, 4> idle_;
};

// "scheme://host[:port]" of an absolute URL; a path, query, fragment or user part is dropped.
// The error is the URL parser's.
[[nodiscard]] base::Result<std::string> UrlOrigin(std::string_view url);

}  // namespace qivo::platform

#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "utils/executors.hpp"

namespace qivo::server {

// Header names compare without regard to letter case ("X_ApiKey" and "x_apikey" are one).
struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept;
};
using Headers = std::multimap<std::string, std::string, CaseInsensitiveLess>;

// `text` with the ASCII letters in lower case, for the parts of HTTP that ignore letter case.
[[nodiscard]] std::string AsciiLower(std::string_view text);

// One request as the handlers see it, whole: the server has read its body before a handler runs.
struct Request {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // the target without its query
  Headers headers;
  std::string body;
  // The client as the listening socket reports it: an IPv4 client of the dual-stack socket is
  // "::ffff:a.b.c.d".
  std::string clientAddress;
  // The values of the matched route's ":name" segments, in the order of the route's path.
  std::vector<std::string> parameters;

  // The first value of header `name`; empty when the request has none.
  [[nodiscard]] std::string Header(std::string_view name) const;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;

  // Replaces every value of header `name`.
  void SetHeader(const std::string& name, std::string value);
  void SetContent(std::string content, std::string contentType);
};

// A handler that may block (MySQL, calls to the central service): it runs on one of the server's
// workers and answers by filling in the response.
using Handler = std::function<void(const Request&, Response&)>;

// Answers a request: once, from any thread. Later calls are ignored.
using Responder = std::function<void(Response)>;

// A handler that never blocks: it runs on the server's io thread, starts its work on
// `executors.io` (or hands what must block to `executors.blocking`) and answers through the
// responder when that work is done. The request stays valid until it has answered.
using AsyncHandler =
    std::function<void(const Request&, const utils::Executors& executors, Responder respond)>;

}  // namespace qivo::server

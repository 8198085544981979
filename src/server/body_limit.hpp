#pragma once

#include <atomic>
#include <cstddef>
#include <string_view>

#include "utils/error.hpp"

namespace qivo::server {

// The environment variable that sets the largest request body the server reads, in bytes. A
// larger body is answered 413 without being read, so no client can make the agent hold it.
inline constexpr const char* kMaxBodyVariable = "QIVOSYNC_HTTP_MAX_BODY";
// A few megabytes above the largest event the desktop software posts.
inline constexpr std::size_t kDefaultMaxBody = 8 * 1024 * 1024;

// The environment variable that sets how many body bytes the server holds at most, all its
// connections together; a request whose body would pass it is answered 503 before it is read.
inline constexpr const char* kMaxBufferedVariable = "QIVOSYNC_HTTP_MAX_BUFFERED";
// Room for several of the largest bodies at once, far more than the desktop software posts.
inline constexpr std::size_t kDefaultMaxBuffered = 64 * 1024 * 1024;

// A whole positive number of bytes, digits only; an error names the setting and its value.
[[nodiscard]] utils::Result<std::size_t> ParseByteCount(const char* variable,
                                                        std::string_view setting,
                                                        std::size_t fallback);
[[nodiscard]] utils::Result<std::size_t> ParseMaxBody(std::string_view setting);

// The limits of this process, read from the environment once; a setting that does not read is
// logged and the default is used, so a typo never keeps the agent from starting.
std::size_t MaxBodyFromEnvironment();
std::size_t MaxBufferedFromEnvironment();

// The body bytes that all connections of a server may hold together. A connection takes its
// share before it reads a body and gives it back once the request has been answered; it may do
// so from any thread.
class BodyBudget {
 public:
  explicit BodyBudget(std::size_t limit) : limit_(limit) {}

  // Whether `bytes` more fit; they are taken when they do.
  [[nodiscard]] bool Take(std::size_t bytes);
  void Give(std::size_t bytes) { held_.fetch_sub(bytes); }
  [[nodiscard]] std::size_t held() const { return held_.load(); }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> held_{0};
};

}  // namespace qivo::server

#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qivo::testing {

// A TCP connection to a port of loopback that sends exactly the bytes it is given, for clients
// that a real HTTP client library would never be: slow, idle, or breaking the protocol.
class RawSocket {
 public:
  // From `source`, another address of loopback such as "127.0.0.2", when given.
  explicit RawSocket(int port, const char* source = nullptr);
  ~RawSocket();
  RawSocket(RawSocket&& other) noexcept;
  RawSocket& operator=(RawSocket&& other) noexcept;
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  [[nodiscard]] bool connected() const { return fd_ >= 0; }
  // False once the peer has closed the connection.
  bool Send(std::string_view bytes);
  // One HTTP reply: status line, headers and, unless `headersOnly`, a body of its Content-Length;
  // whatever arrived when the peer closed or `giveUp` passed.
  std::string ReadReply(bool headersOnly = false,
                        std::chrono::milliseconds giveUp = std::chrono::seconds(20));
  // What arrives within `wait` ("" for nothing); nullopt once the peer has closed.
  std::optional<std::string> ReadSome(std::chrono::milliseconds wait);

 private:
  int fd_ = -1;
};

}  // namespace qivo::testing

/*
 * Holds one IPv4 connection to a loopback port and sends bytes exactly as given. The object owns
 * fd_, where -1 means no connection: the constructor reports failure that way instead of throwing.
 * ReadReply collects pieces from ReadSome until an HTTP reply is complete.
 */
#include "support/raw_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace qivo::testing {

RawSocket::RawSocket(int port, const char* source) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ >= 0 && source != nullptr) {
    // Binding sets the address the server sees as the peer; the port stays 0, so the system picks
    // one.
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ >= 0 &&
      ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawSocket::~RawSocket() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left with -1, so the descriptor is closed only once.
RawSocket::RawSocket(RawSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RawSocket& RawSocket::operator=(RawSocket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool RawSocket::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL a connection closed by the peer could end the test process with
    // SIGPIPE. send may take only part of the bytes, hence the loop.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::optional<std::string> RawSocket::ReadSome(std::chrono::milliseconds wait) {
  pollfd ready{fd_, POLLIN, 0};
  // An empty string means nothing arrived in time, nullopt that the connection closed or failed.
  if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return std::string();
  char buffer[4096];
  const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
  if (got <= 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(got));
}

std::string RawSocket::ReadReply(bool headersOnly, std::chrono::milliseconds giveUp) {
  const auto until = std::chrono::steady_clock::now() + giveUp;
  std::string reply;
  for (;;) {
    const std::size_t headerEnd = reply.find("\r\n\r\n");
    if (headerEnd != std::string::npos) {
      std::size_t length = 0;
      const std::size_t at = reply.find("Content-Length: ");
      if (!headersOnly && at != std::string::npos && at < headerEnd) {
        // 16 is the length of "Content-Length: ", which is matched in exactly this spelling.
        length = std::strtoul(reply.c_str() + at + 16, nullptr, 10);
      }
      // With headerEnd 34 and length 5 the reply is complete at 43 bytes. With no length found, or
      // headersOnly, the end of the headers is enough.
      if (reply.size() >= headerEnd + 4 + length) return reply;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    // On timeout the caller gets whatever arrived, possibly an incomplete reply.
    if (left.count() <= 0) return reply;
    const auto more = ReadSome(left);
    if (!more) return reply;
    reply += *more;
  }
}

}  // namespace qivo::testing

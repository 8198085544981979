#include "platform/stream_socket.hpp"

#include <utility>

#include "platform/stream_socket_native.hpp"

namespace qivo::platform {

base::Result<std::pair<std::string, std::string>> SplitHostPort(const std::string& hostPort) {
  const size_t colon = hostPort.rfind(':');
  if (colon == std::string::npos) {
    return base::Error("dial tcp " + hostPort + ": missing port in address");
  }
  std::string host = hostPort.substr(0, colon);
  std::string port = hostPort.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return std::pair{std::move(host), std::move(port)};
}

StreamSocket::~StreamSocket() { CloseNativeSocket(fd_); }

StreamSocket::StreamSocket(StreamSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

StreamSocket& StreamSocket::operator=(StreamSocket&& other) noexcept {
  if (this != &other) {
    CloseNativeSocket(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// Close comes first because it signals through the wake handles that are closed after it.
Listener::~Listener() {
  Close();
  CloseNativeSocket(fd_);
  CloseWakeHandles(wakeRead_, wakeWrite_);
}

// The source is left with pathRemoved_ true, so its destructor does not delete the socket path
// that now belongs to this object.
Listener::Listener(Listener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      wakeRead_(std::exchange(other.wakeRead_, -1)),
      wakeWrite_(std::exchange(other.wakeWrite_, -1)),
      network_(std::move(other.network_)),
      address_(std::move(other.address_)),
      pathRemoved_(std::exchange(other.pathRemoved_, true)) {}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    Close();
    CloseNativeSocket(fd_);
    CloseWakeHandles(wakeRead_, wakeWrite_);
    fd_ = std::exchange(other.fd_, -1);
    wakeRead_ = std::exchange(other.wakeRead_, -1);
    wakeWrite_ = std::exchange(other.wakeWrite_, -1);
    network_ = std::move(other.network_);
    address_ = std::move(other.address_);
    pathRemoved_ = std::exchange(other.pathRemoved_, true);
  }
  return *this;
}

}  // namespace qivo::platform

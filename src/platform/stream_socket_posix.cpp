#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

#include "platform/posix_support.hpp"
#include "platform/stream_socket.hpp"
#include "platform/stream_socket_native.hpp"

namespace qivo::platform {
namespace {

using base::Error;

using posix::ErrnoText;

base::Result<sockaddr_un> UnixAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(address.sun_path)) {
    return Error("unix socket path too long or empty: " + path);
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

base::Result<StreamSocket> ConnectUnix(const std::string& path) {
  auto address = UnixAddress(path);
  if (!address) return address.error();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error("dial unix " + path + ": socket: " + ErrnoText(errno));
  StreamSocket socket(fd);
  int result = 0;
  do {
    result = ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un));
  } while (result != 0 && errno == EINTR);
  if (result != 0) return Error("dial unix " + path + ": connect: " + ErrnoText(errno));
  return socket;
}

base::Result<StreamSocket> ConnectTcp(const std::string& hostPort) {
  auto split = SplitHostPort(hostPort);
  if (!split) return split.error();
  const auto& [host, port] = *split;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int failed =
          ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
      failed != 0) {
    return Error("dial tcp " + hostPort + ": " + ::gai_strerror(failed));
  }
  std::string lastError = "no address";
  for (addrinfo* candidate = found; candidate != nullptr; candidate = candidate->ai_next) {
    const int fd = ::socket(candidate->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      lastError = "socket: " + ErrnoText(errno);
      continue;
    }
    StreamSocket socket(fd);
    int result = 0;
    do {
      result = ::connect(fd, candidate->ai_addr, candidate->ai_addrlen);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
      ::freeaddrinfo(found);
      // Calls are small request/reply exchanges: never hold a segment back waiting for more.
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
      return socket;
    }
    lastError = "connect: " + ErrnoText(errno);
  }
  ::freeaddrinfo(found);
  return Error("dial tcp " + hostPort + ": " + lastError);
}

base::Status MakeWakePipe(std::intptr_t& readEnd, std::intptr_t& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return Error("pipe: " + ErrnoText(errno));
  readEnd = fds[0];
  writeEnd = fds[1];
  return {};
}

}  // namespace

base::Result<StreamSocket> StreamSocket::Connect(std::string_view network,
                                                 const std::string& address) {
  if (network == "unix") return ConnectUnix(address);
  if (network == "tcp") return ConnectTcp(address);
  return Error("dial " + std::string(network) + ": unknown network");
}

base::Result<std::size_t> StreamSocket::Read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, size, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return Error("read: " + ErrnoText(errno));
  }
}

base::Status StreamSocket::Write(std::string_view first, std::string_view second) {
  iovec parts[2] = {{const_cast<char*>(first.data()), first.size()},
                    {const_cast<char*>(second.data()), second.size()}};
  iovec* next = parts;
  int count = second.empty() ? 1 : 2;
  while (count > 0) {
    if (next->iov_len == 0) {
      ++next;
      --count;
      continue;
    }
    msghdr message{};
    message.msg_iov = next;
    message.msg_iovlen = static_cast<size_t>(count);
    // MSG_NOSIGNAL: a peer gone away is an error value here, not a SIGPIPE for the whole agent.
    const ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error("write: " + ErrnoText(errno));
    }
    size_t written = static_cast<size_t>(n);
    while (count > 0 && written >= next->iov_len) {
      written -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + written;
      next->iov_len -= written;
    }
  }
  return {};
}

// The descriptor stays open, so a thread still inside Read or Write keeps a valid number; closing
// is left to the destructor.
void StreamSocket::Shutdown() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void CloseNativeSocket(NativeSocket& socket) {
  if (socket >= 0) ::close(static_cast<int>(socket));
  socket = -1;
}

void CloseWakeHandles(std::intptr_t& readEnd, std::intptr_t& writeEnd) {
  CloseNativeSocket(readEnd);
  CloseNativeSocket(writeEnd);
}

base::Result<Listener> Listener::ListenUnixTemporary() {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<unsigned> digits(0, 999999999);
  Listener listener;
  if (auto made = MakeWakePipe(listener.wakeRead_, listener.wakeWrite_); !made) return made.error();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = folder + "/plugin" + std::to_string(digits(random));
    auto address = UnixAddress(path);
    if (!address) return address.error();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error("listen unix " + path + ": " + ErrnoText(errno));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EADDRINUSE) continue;
      return Error("listen unix " + path + ": bind: " + ErrnoText(error));
    }
    // Only the agent's own user may connect: the plugin trusts whoever reaches this socket.
    // The mode is set before listen(), so no connection can slip in before it.
    ::chmod(path.c_str(), 0600);
    if (::listen(fd, SOMAXCONN) != 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return Error("listen unix " + path + ": " + ErrnoText(error));
    }
    listener.fd_ = fd;
    listener.network_ = "unix";
    listener.address_ = path;
    return listener;
  }
  return Error("listen unix: no free socket path in " + folder);
}

base::Result<Listener> Listener::ListenTcpRange(int minPort, int maxPort) {
  Listener listener;
  if (auto made = MakeWakePipe(listener.wakeRead_, listener.wakeWrite_); !made) return made.error();
  for (int port = minPort; port <= maxPort; ++port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error("listen tcp: " + ErrnoText(errno));
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
        ::listen(fd, SOMAXCONN) == 0) {
      // Port 0 lets the system choose: read back the port really bound.
      sockaddr_in bound{};
      socklen_t size = sizeof(bound);
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
      listener.fd_ = fd;
      listener.network_ = "tcp";
      listener.address_ = "127.0.0.1:" + std::to_string(ntohs(bound.sin_port));
      return listener;
    }
    ::close(fd);
  }
  return Error("Couldn't bind plugin TCP listener");
}

base::Result<StreamSocket> Listener::Accept() {
  for (;;) {
    pollfd watched[2] = {{static_cast<int>(fd_), POLLIN, 0},
                         {static_cast<int>(wakeRead_), POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Error("accept: poll: " + ErrnoText(errno));
    }
    if (watched[1].revents != 0) return Error("accept: listener closed");
    const int fd = ::accept4(static_cast<int>(fd_), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      if (network_ == "tcp") {
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
      }
      return StreamSocket(fd);
    }
    if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
    return Error("accept: " + ErrnoText(errno));
  }
}

// Leaves fd_ open, since an Accept on another thread may still be polling it. In a repeated call
// pathRemoved_ prevents the deletion of a file created at the same path in the meantime.
void Listener::Close() {
  if (wakeWrite_ >= 0) {
    const char wake = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(wakeWrite_, &wake, 1);
  }
  if (network_ == "unix" && !pathRemoved_) {
    ::unlink(address_.c_str());
    pathRemoved_ = true;
  }
}

}  // namespace qivo::platform

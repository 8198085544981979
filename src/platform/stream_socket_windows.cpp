#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/stream_socket.hpp"
#include "platform/stream_socket_native.hpp"
#include "platform/windows_support.hpp"
#include "platform/winsock_support.hpp"

namespace qivo::platform {
namespace {

using base::Error;
using windows::SocketErrorText;

// The -1 of an empty object becomes INVALID_SOCKET, whose bits are all ones.
SOCKET AsSocket(NativeSocket socket) { return static_cast<SOCKET>(socket); }

// Calls are small request/reply exchanges: never hold a segment back waiting for more.
void SendAtOnce(SOCKET socket) {
  const BOOL on = TRUE;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

// Not inherited by child processes (plugins): a child holding a copy would keep the connection
// open past the agent's close.
SOCKET NewSocket(int family) {
  return WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}

base::Result<StreamSocket> ConnectTcp(const std::string& hostPort) {
  auto split = SplitHostPort(hostPort);
  if (!split) return split.error();
  const auto& [host, port] = *split;
  if (!windows::StartWinsock()) return Error("dial tcp " + hostPort + ": " + SocketErrorText());
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found) != 0) {
    return Error("dial tcp " + hostPort + ": " + SocketErrorText());
  }
  std::string lastError = "no address";
  for (addrinfo* candidate = found; candidate != nullptr; candidate = candidate->ai_next) {
    const SOCKET handle = NewSocket(candidate->ai_family);
    if (handle == INVALID_SOCKET) {
      lastError = "socket: " + SocketErrorText();
      continue;
    }
    StreamSocket socket(static_cast<NativeSocket>(handle));
    if (::connect(handle, candidate->ai_addr, static_cast<int>(candidate->ai_addrlen)) == 0) {
      ::freeaddrinfo(found);
      SendAtOnce(handle);
      return socket;
    }
    lastError = "connect: " + SocketErrorText();
  }
  ::freeaddrinfo(found);
  return Error("dial tcp " + hostPort + ": " + lastError);
}

}  // namespace

namespace windows {

// The first caller runs WSAStartup, and callers on other threads wait for it, as for any local
// static. The outcome is kept, so a failed start is not tried again.
bool StartWinsock() {
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

std::string SocketErrorText() { return ErrorText(static_cast<DWORD>(WSAGetLastError())); }

}  // namespace windows

// Compared with -1 alone, as SOCKET is unsigned and INVALID_SOCKET is its one reserved value.
void CloseNativeSocket(NativeSocket& socket) {
  if (socket != -1) ::closesocket(AsSocket(socket));
  socket = -1;
}

void CloseWakeHandles(std::intptr_t& readEnd, std::intptr_t& /*writeEnd*/) {
  if (readEnd != -1) CloseHandle(reinterpret_cast<HANDLE>(readEnd));
  readEnd = -1;
}

base::Result<StreamSocket> StreamSocket::Connect(std::string_view network,
                                                 const std::string& address) {
  if (network == "tcp") return ConnectTcp(address);
  return Error("dial " + std::string(network) + ": unknown network");
}

base::Result<std::size_t> StreamSocket::Read(char* buffer, std::size_t size) {
  const int wanted = static_cast<int>(std::min<std::size_t>(size, 1U << 30));
  const int n = ::recv(AsSocket(fd_), buffer, wanted, 0);
  if (n >= 0) return static_cast<std::size_t>(n);
  // A connection the peer reset ends the stream as on Linux, where the read then returns 0
  // only after the error; both are the end for the callers.
  return Error("read: " + SocketErrorText());
}

base::Status StreamSocket::Write(std::string_view first, std::string_view second) {
  WSABUF parts[2] = {{static_cast<ULONG>(first.size()), const_cast<char*>(first.data())},
                     {static_cast<ULONG>(second.size()), const_cast<char*>(second.data())}};
  WSABUF* next = parts;
  DWORD count = second.empty() ? 1 : 2;
  while (count > 0) {
    if (next->len == 0) {
      ++next;
      --count;
      continue;
    }
    DWORD sent = 0;
    if (WSASend(AsSocket(fd_), next, count, &sent, 0, nullptr, nullptr) != 0) {
      return Error("write: " + SocketErrorText());
    }
    while (count > 0 && sent >= next->len) {
      sent -= next->len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->buf += sent;
      next->len -= sent;
    }
  }
  return {};
}

void StreamSocket::Shutdown() {
  if (fd_ != -1) ::shutdown(AsSocket(fd_), SD_BOTH);
}

base::Result<Listener> Listener::ListenUnixTemporary() { return ListenTcpRange(0, 0); }

base::Result<Listener> Listener::ListenTcpRange(int minPort, int maxPort) {
  if (!windows::StartWinsock()) return Error("listen tcp: " + SocketErrorText());
  Listener listener;
  // Accept waits on this event and on the socket's; Close sets it.
  HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (wake == nullptr) return Error("listen tcp: " + windows::LastErrorText());
  listener.wakeRead_ = reinterpret_cast<std::intptr_t>(wake);
  for (int port = minPort; port <= maxPort; ++port) {
    const SOCKET handle = NewSocket(AF_INET);
    if (handle == INVALID_SOCKET) return Error("listen tcp: " + SocketErrorText());
    // Exclusive: no other process may bind the same port while the plugin listens on it.
    const BOOL on = TRUE;
    ::setsockopt(handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                 sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    if (::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(handle, SOMAXCONN) == 0) {
      // Port 0 lets the system choose: read back the port really bound.
      sockaddr_in bound{};
      int size = sizeof bound;
      ::getsockname(handle, reinterpret_cast<sockaddr*>(&bound), &size);
      listener.fd_ = static_cast<NativeSocket>(handle);
      listener.network_ = "tcp";
      listener.address_ = "127.0.0.1:" + std::to_string(ntohs(bound.sin_port));
      return listener;
    }
    ::closesocket(handle);
  }
  return Error("Couldn't bind plugin TCP listener");
}

base::Result<StreamSocket> Listener::Accept() {
  const SOCKET listening = AsSocket(fd_);
  const HANDLE wake = reinterpret_cast<HANDLE>(wakeRead_);
  WSAEVENT incoming = WSACreateEvent();
  if (incoming == WSA_INVALID_EVENT) return Error("accept: " + SocketErrorText());
  // The association makes the listening socket non-blocking; an accepted socket inherits that
  // and is made blocking again below.
  WSAEventSelect(listening, incoming, FD_ACCEPT);
  base::Result<StreamSocket> result = Error("accept: listener closed");
  for (;;) {
    const HANDLE waited[2] = {incoming, wake};
    const DWORD which = WaitForMultipleObjects(2, waited, FALSE, INFINITE);
    if (which != WAIT_OBJECT_0) break;  // woken by Close, or the wait failed
    WSAResetEvent(incoming);
    const SOCKET handle = ::accept(listening, nullptr, nullptr);
    if (handle == INVALID_SOCKET) {
      if (WSAGetLastError() == WSAEWOULDBLOCK || WSAGetLastError() == WSAECONNRESET) continue;
      result = Error("accept: " + SocketErrorText());
      break;
    }
    WSAEventSelect(handle, nullptr, 0);
    u_long blocking = 0;
    ::ioctlsocket(handle, FIONBIO, &blocking);
    SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
    SendAtOnce(handle);
    result = StreamSocket(static_cast<NativeSocket>(handle));
    break;
  }
  WSAEventSelect(listening, nullptr, 0);
  WSACloseEvent(incoming);
  return result;
}

// Only signals; the destructor closes the handles, which a waiting Accept may still be using. The
// event is manual-reset and nothing resets it, so a repeated call changes nothing.
void Listener::Close() {
  if (wakeRead_ != -1) SetEvent(reinterpret_cast<HANDLE>(wakeRead_));
}

}  // namespace qivo::platform

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace qivo::platform {

// The system's handle of a socket: a descriptor, or a Winsock SOCKET (pointer-sized); -1 when
// there is none.
using NativeSocket = std::intptr_t;

// A connected stream socket (TCP or a Unix domain socket). One thread may read while another
// writes; Shutdown from any thread wakes both.
class StreamSocket {
 public:
  StreamSocket() = default;
  explicit StreamSocket(NativeSocket fd) : fd_(fd) {}
  ~StreamSocket();
  StreamSocket(StreamSocket&& other) noexcept;
  StreamSocket& operator=(StreamSocket&& other) noexcept;
  StreamSocket(const StreamSocket&) = delete;
  StreamSocket& operator=(const StreamSocket&) = delete;

  // network "tcp" (address "host:port", "[v6]:port") or "unix" (a path).
  [[nodiscard]] static base::Result<StreamSocket> Connect(std::string_view network,
                                                          const std::string& address);

  [[nodiscard]] bool Valid() const { return fd_ >= 0; }
  // Some bytes; 0 at the peer's end of stream.
  [[nodiscard]] base::Result<std::size_t> Read(char* buffer, std::size_t size);
  // All of `first` then all of `second`, without another writer's bytes between them only when
  // the caller serialises writers.
  [[nodiscard]] base::Status Write(std::string_view first, std::string_view second = {});
  // Ends both directions: blocked reads return the end of stream, writes fail.
  void Shutdown();

 private:
  NativeSocket fd_ = -1;
};

// A listening socket on the local machine.
class Listener {
 public:
  Listener() = default;
  ~Listener();
  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // A Unix domain socket at a fresh path "plugin<digits>" in $TMPDIR (or /tmp); the path is
  // removed again by Close. Windows has no Unix sockets for this: there it listens on a free
  // TCP port of 127.0.0.1, as plugins do on that system.
  [[nodiscard]] static base::Result<Listener> ListenUnixTemporary();
  // TCP on 127.0.0.1, trying the ports from `minPort` to `maxPort` in order (0: any free one).
  [[nodiscard]] static base::Result<Listener> ListenTcpRange(int minPort, int maxPort);

  [[nodiscard]] const std::string& Network() const { return network_; }
  [[nodiscard]] const std::string& Address() const { return address_; }

  // Waits for the next connection; fails once Close has been called.
  [[nodiscard]] base::Result<StreamSocket> Accept();
  // Stops listening (wakes a blocked Accept) and removes a Unix socket's path.
  void Close();

 private:
  NativeSocket fd_ = -1;
  // What wakes a blocked Accept: a pipe's two ends, or one event handle (in wakeRead_).
  std::intptr_t wakeRead_ = -1;
  std::intptr_t wakeWrite_ = -1;
  std::string network_;
  std::string address_;
  bool pathRemoved_ = false;
};

}  // namespace qivo::platform

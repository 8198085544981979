// Whatever a plugin writes on its connection, the session's frame reader ends in order: the
// application's stream sees data, its end or an error; the session closes; no crash, no hang.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <thread>

#include "plugin/yamux.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qivo::plugin::yamux;
  if (size == 0 || size > 64 * 1024) return 0;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  // Role from the first byte, so streams opened by the peer are tried with both parities.
  const Role role = (data[0] & 1) != 0 ? Role::kClient : Role::kServer;
  {
    Session session{qivo::platform::StreamSocket(fds[0]), role};
    auto opened = session.Open();
    std::thread peer([&] {
      // Write the input as the peer, then drain what the session answers until it is gone.
      std::size_t written = 0;
      while (written < size - 1) {
        const ssize_t n = ::write(fds[1], data + 1 + written, size - 1 - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
      }
      ::shutdown(fds[1], SHUT_WR);
      char sink[4096];
      while (::read(fds[1], sink, sizeof sink) > 0) {
      }
    });
    if (opened) {
      char buffer[1024];
      for (;;) {
        auto n = (*opened)->Read(buffer, sizeof buffer);
        if (!n || *n == 0) break;
      }
    }
    while (!session.Closed()) std::this_thread::yield();
    session.Close();
    peer.join();
  }
  ::close(fds[1]);
  return 0;
}

#include <poll.h>
#include <sys/socket.h>

#include "platform/socket_check.hpp"

namespace qivo::platform {

bool SocketHasPendingInputOrClosed(std::uintptr_t socket) {
  pollfd watched{};
  watched.fd = static_cast<int>(socket);
  watched.events = POLLIN | POLLPRI | POLLRDHUP;
  const int ready = ::poll(&watched, 1, 0);
  // An error of poll itself (a bad descriptor) also means the socket cannot be trusted.
  return ready != 0;
}

void ShutDownSocket(std::uintptr_t socket) { ::shutdown(static_cast<int>(socket), SHUT_RDWR); }

}  // namespace qivo::platform

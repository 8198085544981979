#include <winsock2.h>

#include "platform/socket_check.hpp"

namespace qivo::platform {

bool SocketHasPendingInputOrClosed(std::uintptr_t socket) {
  WSAPOLLFD watched{};
  watched.fd = static_cast<SOCKET>(socket);
  watched.events = POLLRDNORM | POLLRDBAND;
  const int ready = WSAPoll(&watched, 1, 0);
  // An error of the poll itself (a closed handle) also means the socket cannot be trusted.
  return ready != 0;
}

void ShutDownSocket(std::uintptr_t socket) { ::shutdown(static_cast<SOCKET>(socket), SD_BOTH); }

}  // namespace qivo::platform

#include "platform/socket_wait.hpp"

namespace qivo::platform {

// Asio on Windows completes operations through an I/O completion port, which would take over a
// socket the database client reads and writes itself; its callers block on a thread instead.
const bool SocketWait::kAvailable = false;

std::unique_ptr<SocketWait> SocketWait::Make(const boost::asio::any_io_executor&, std::uintptr_t) {
  return nullptr;
}

}  // namespace qivo::platform

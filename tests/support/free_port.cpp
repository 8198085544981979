#include <stdexcept>
#include <string>

#include "platform/stream_socket.hpp"
#include "support/temp_folder.hpp"

namespace qivo::testing {

// Apart from the folders, so that a program that only needs folders (the DBF fuzz target) does
// not link the platform's sockets.
int FreePort() {
  auto listener = platform::Listener::ListenTcpRange(0, 0);
  if (!listener) throw std::runtime_error("no free port: " + listener.error().message());
  const std::string& address = listener->Address();
  return std::stoi(address.substr(address.rfind(':') + 1));
}

}  // namespace qivo::testing

/*
 * Builds both ends in one thread: the client connects before Accept is called, which works because
 * the system completes a TCP connection while it waits in the listener's queue.
 */
#include "support/socket_pair.hpp"

#include <stdexcept>

namespace qivo::testing {

std::pair<platform::StreamSocket, platform::StreamSocket> ConnectedPair() {
  auto listener = platform::Listener::ListenTcpRange(0, 0);
  if (!listener) throw std::runtime_error(listener.error().message());
  auto client = platform::StreamSocket::Connect("tcp", listener->Address());
  if (!client) throw std::runtime_error(client.error().message());
  auto server = listener->Accept();
  if (!server) throw std::runtime_error(server.error().message());
  return {std::move(*client), std::move(*server)};
}

}  // namespace qivo::testing

#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include "platform/stream_socket.hpp"
#include "support/temp_folder.hpp"

namespace qivo::testing {
namespace {

// The first port the system hands out for bind(0) and for the local end of outgoing connections.
// Linux says it in /proc; elsewhere 32768 lies below the range (Windows starts at 49152).
int firstEphemeralPort() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  if (range >> low && low > 10001) return low;
  return 32768;
}

}  // namespace

// Apart from the folders, so that a program that only needs folders (the DBF fuzz target) does
// not link the platform's sockets.
//
// A port below the ephemeral range, picked at random: a port from bind(0) is free only until a
// client of any process on the machine connects somewhere and the system gives that connection
// the same port as its local end, which happens under load between this check and the server's
// own bind. Servers started by the test scripts pick theirs from the same range the same way.
int FreePort() {
  thread_local std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pick(10000, firstEphemeralPort() - 1);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int port = pick(random);
    if (platform::Listener::ListenTcpRange(port, port)) return port;
  }
  throw std::runtime_error("no free port below the ephemeral range");
}

}  // namespace qivo::testing

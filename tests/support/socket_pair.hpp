#pragma once

#include <utility>

#include "platform/stream_socket.hpp"

namespace qivo::testing {

// Two connected ends of one TCP connection on 127.0.0.1 (the same on every system, unlike a
// Unix socket pair).
std::pair<platform::StreamSocket, platform::StreamSocket> ConnectedPair();

}  // namespace qivo::testing

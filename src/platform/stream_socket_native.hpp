#pragma once

// Shared by the implementations of stream_socket.hpp; not part of any interface.

#include <cstdint>
#include <string>
#include <utility>

#include "platform/stream_socket.hpp"

namespace qivo::platform {

// "host:port" or "[v6]:port" as the host (brackets removed) and the port, for a TCP dial.
[[nodiscard]] base::Result<std::pair<std::string, std::string>> SplitHostPort(
    const std::string& hostPort);

// Closes a socket if it is open and marks it closed.
void CloseNativeSocket(NativeSocket& socket);

// Closes what wakes a listener's Accept (see Listener) and marks it closed.
void CloseWakeHandles(std::intptr_t& readEnd, std::intptr_t& writeEnd);

}  // namespace qivo::platform

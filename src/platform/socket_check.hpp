#pragma once

#include <cstdint>

namespace qivo::platform {

// Whether a connected socket that should be quiet (a database connection between two
// statements) has something to read or was closed by its peer: either way the connection can no
// longer be used for a new request. Never waits. `socket` is the system's handle of the socket
// (a descriptor, or a Winsock SOCKET).
[[nodiscard]] bool SocketHasPendingInputOrClosed(std::uintptr_t socket);

// Ends both directions of a connected socket that another library owns, without closing it:
// that library's next read or write fails at once instead of waiting for a peer that hangs.
void ShutDownSocket(std::uintptr_t socket);

}  // namespace qivo::platform

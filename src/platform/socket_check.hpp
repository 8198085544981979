#pragma once

namespace qivo::platform {

// Whether a connected socket that should be quiet (a database connection between two
// statements) has something to read or was closed by its peer: either way the connection can no
// longer be used for a new request. Never waits.
[[nodiscard]] bool SocketHasPendingInputOrClosed(int socket);

}  // namespace qivo::platform

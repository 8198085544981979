#pragma once

// Winsock helpers shared by the Windows implementations of this folder; not part of any interface.

#include <winsock2.h>

#include <string>

namespace qivo::platform::windows {

// Starts Winsock for the process once; later calls do nothing. False when it cannot start.
bool StartWinsock();

// The text of the calling thread's last Winsock error.
std::string SocketErrorText();

}  // namespace qivo::platform::windows

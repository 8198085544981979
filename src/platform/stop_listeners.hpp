#pragma once

// The listener registry behind stop_signals.hpp, shared by the POSIX and Windows dispatchers;
// not part of any interface.

namespace qivo::platform {

// Calls every registered listener with `signalNumber`, on the calling thread.
void NotifyStopListeners(int signalNumber);

}  // namespace qivo::platform

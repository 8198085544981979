#pragma once

#include <cstddef>
#include <functional>

namespace qivo::platform {

// Delivers the stop signals of the process (interrupt: Ctrl+C; termination: the service
// manager's stop) to any number of listeners: the console run and every plugin watcher.
//
// InstallStopSignals() blocks the signals in the calling thread, so it must run in main() before
// any other thread starts (threads inherit the mask); one dispatcher thread then receives them
// and calls the listeners. Child processes must be started with the signals unblocked again
// (the process launcher does this).
void InstallStopSignals();

using StopListener = std::function<void(int signalNumber)>;

// Registers a listener, called on the dispatcher thread for every stop signal until it is
// removed. Returns the id for RemoveStopListener.
std::size_t AddStopListener(StopListener listener);
void RemoveStopListener(std::size_t id);

// The signals InstallStopSignals blocks, for launchers that must unblock them in a child.
// Returns false when the platform has no such mask.
bool StopSignalSet(void* sigsetOut);

}  // namespace qivo::platform

#include <initializer_list>

#include "platform/process.hpp"

// What the two implementations of ChildProcess share; process_posix.cpp and process_windows.cpp
// hold the system calls.

namespace qivo::platform {

ChildProcess::~ChildProcess() {
  Kill();
  Wait();
  for (std::intptr_t* handle :
       {&outputFd_, &errorsFd_, &cancelRead_, &cancelWrite_, &processHandle_, &job_}) {
    closeHandle(*handle);
  }
}

base::Result<std::size_t> ChildProcess::ReadOutput(OutputPipe which, char* buffer,
                                                   std::size_t size) {
  const std::intptr_t pipe = which == OutputPipe::kOutput ? outputFd_ : errorsFd_;
  if (pipe == -1) return base::Error("la salida del proceso no es una tuberia");
  return readPipe(pipe, buffer, size);
}

bool ChildProcess::Running() {
  std::lock_guard lock(mutex_);
  return !reapLocked(false);
}

}  // namespace qivo::platform

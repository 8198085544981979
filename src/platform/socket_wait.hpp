#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <functional>
#include <memory>

namespace qivo::platform {

// Waits, on an executor's thread, for a socket that another library owns (a database client's)
// to be ready; never reads, writes or closes it.
class SocketWait {
 public:
  enum class For { kReading, kWriting };

  // Whether this system has such waits. Where it has not (Windows), Make gives null and the owner
  // of the socket blocks on a thread of its own instead.
  static const bool kAvailable;

  // A wait for `socket` (a descriptor) on `io`'s thread; null where none is available.
  [[nodiscard]] static std::unique_ptr<SocketWait> Make(const boost::asio::any_io_executor& io,
                                                        std::uintptr_t socket);

  SocketWait() = default;
  SocketWait(const SocketWait&) = delete;
  SocketWait& operator=(const SocketWait&) = delete;
  virtual ~SocketWait() = default;

  // Calls `ready` on the executor's thread once the socket can be read or written as asked, or has
  // failed (the owner's next call on it then says how). One wait at a time.
  virtual void Await(For what, std::function<void()> ready) = 0;
};

}  // namespace qivo::platform

/*
 * Lets an executor's thread learn that a borrowed descriptor is ready, by lending it to an Asio
 * stream descriptor that waits on it and gives it up on destruction.
 */
#include <boost/asio/posix/stream_descriptor.hpp>

#include "platform/socket_wait.hpp"

namespace qivo::platform {
namespace {

class DescriptorWait final : public SocketWait {
 public:
  DescriptorWait(const boost::asio::any_io_executor& io, int descriptor)
      : descriptor_(io, descriptor) {}
  // The descriptor belongs to its library: it is let go, not closed.
  ~DescriptorWait() override { (void)descriptor_.release(); }

  // The error is ignored, so `ready` also runs when the wait fails or is cancelled by the
  // destructor's release, possibly after this object is gone.
  void Await(For what, std::function<void()> ready) override {
    using Descriptor = boost::asio::posix::stream_descriptor;
    descriptor_.async_wait(
        what == For::kReading ? Descriptor::wait_read : Descriptor::wait_write,
        [ready = std::move(ready)](const boost::system::error_code&) { ready(); });
  }

 private:
  boost::asio::posix::stream_descriptor descriptor_;
};

}  // namespace

const bool SocketWait::kAvailable = true;

std::unique_ptr<SocketWait> SocketWait::Make(const boost::asio::any_io_executor& io,
                                             std::uintptr_t socket) {
  return std::make_unique<DescriptorWait>(io, static_cast<int>(socket));
}

}  // namespace qivo::platform

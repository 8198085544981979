#include <atomic>
#include <utility>

#include "dbf/table/file.hpp"
#include "dbf/table/file_handle.hpp"
#include "dbf/table/file_observer.hpp"

namespace qivo::dbf {
namespace {

// Set only by tests; the flag spares every write a look at the function when none is set.
std::atomic<bool> observed{false};
FileObserver& observer() {
  static FileObserver installed;
  return installed;
}

}  // namespace

void SetFileObserver(FileObserver next) {
  observed = false;
  observer() = std::move(next);
  observed = static_cast<bool>(observer());
}

Status ObserveFileEvent(const FileEvent& event) {
  if (!observed.load(std::memory_order_relaxed)) return {};
  return observer()(event);
}

File::File(std::intptr_t fd, std::filesystem::path path, Access access, FileIdentity identity)
    : fd_(fd), path_(std::move(path)), access_(access), identity_(identity) {}

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      access_(other.access_),
      identity_(other.identity_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    CloseFileHandle(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    access_ = other.access_;
    identity_ = other.identity_;
  }
  return *this;
}

File::~File() { CloseFileHandle(fd_); }

}  // namespace qivo::dbf

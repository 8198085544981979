/*
 * Ownership of the open handle: each File closes the one it holds, and a move leaves -1 in the
 * source so that its destructor closes nothing.
 */
#include <utility>

#include "dbf/table/file.hpp"
#include "dbf/table/file_handle.hpp"

namespace qivo::dbf {

File::File(std::intptr_t fd, std::filesystem::path path, Access access, FileIdentity identity)
    : fd_(fd), path_(std::move(path)), access_(access), identity_(identity) {}

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      access_(other.access_),
      identity_(other.identity_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The old handle goes first; once fd_ is overwritten nothing could close it.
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

/*
 * Holds the platform-neutral half of File: ownership of the descriptor or handle, and the loops
 * that turn partial transfers into whole ones. ReadAt and WriteAt keep asking ReadSomeAt and
 * WriteSomeAt for the remainder until it is done or one fails. Before its first byte moves, a
 * write is shown to the process-wide observer, whose error stops it.
 */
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
  // The flag goes down before the function is replaced and comes up again only when the new one is
  // not empty, so clearing the observer leaves it down.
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

// The source is left with -1, so its destructor closes nothing.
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

Result<std::size_t> File::ReadAt(std::uint64_t offset, void* buffer, std::size_t length) const {
  auto* out = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < length) {
    // If 10 bytes are asked for and 6 arrive, the next turn asks for 4 at offset + 6.
    auto got = ReadSomeAt(fd_, path_, offset + done, out + done, length - done);
    if (!got) return got.error();
    if (*got == 0) break;
    done += *got;
  }
  return done;
}

Status File::WriteAt(std::uint64_t offset, const void* buffer, std::size_t length) {
  const auto* in = static_cast<const char*>(buffer);
  if (auto observed =
          ObserveFileEvent({FileEvent::Kind::kWrite, path_, offset, std::string_view(in, length)});
      !observed) {
    return observed;
  }
  std::size_t done = 0;
  while (done < length) {
    auto put = WriteSomeAt(fd_, path_, offset + done, in + done, length - done);
    if (!put) return put.error();
    done += *put;
  }
  return {};
}

}  // namespace qivo::dbf

/*
 * Implements the file layer with POSIX calls and Linux open-file-description locks. Open and
 * CreateNew turn a path into a File that owns its descriptor, and the positioned transfers and
 * locks then work through that descriptor, without a shared file position. Creating, syncing,
 * removing and flushing a folder ask the observer first and stop at its error. System failures
 * come back as errors carrying the path and the errno text, while a missing file on opening or
 * identifying is reported as kNotFound.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "dbf/table/file.hpp"
#include "dbf/table/file_handle.hpp"
#include "dbf/table/file_observer.hpp"

namespace qivo::dbf {
namespace {

Error systemError(const std::string& what, const std::filesystem::path& path, int code) {
  return {ErrorKind::kIo, what + " " + path.string() + ": " + std::strerror(code)};
}

// An inode number is unique only within its device, so both are needed to tell files apart.
FileIdentity identityOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace

Result<FileIdentity> IdentityOf(const std::filesystem::path& path) {
  // stat follows symbolic links, so two names that lead to one file give the same identity.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    const int code = errno;
    if (code == ENOENT) return Error(ErrorKind::kNotFound, "File not found: " + path.string());
    return systemError("Cannot look at", path, code);
  }
  return identityOf(info);
}

// Setting the caller's variable to -1 makes a second call harmless to a descriptor number the
// system has since reused.
void CloseFileHandle(std::intptr_t& fd) {
  if (fd >= 0) ::close(static_cast<int>(fd));
  fd = -1;
}

Result<File> File::Open(const std::filesystem::path& path, Access access) {
  // O_CLOEXEC keeps a program started by this process from inheriting the descriptor, which would
  // hold the file and its locks open after File closes it.
  const int flags = (access == Access::kReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    const int code = errno;
    if (code == ENOENT) return Error(ErrorKind::kNotFound, "File not found: " + path.string());
    return systemError("Cannot open", path, code);
  }
  struct stat info {};
  // Asks the descriptor, not the path, so the identity belongs to the file really opened even if
  // the name is replaced meanwhile. The type check matters because a folder can be opened for
  // reading.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return Error(ErrorKind::kIo, "Not a regular file: " + path.string());
  }
  return File(fd, path, access, identityOf(info));
}

Result<File> File::CreateNew(const std::filesystem::path& path) {
  if (auto observed = ObserveFileEvent({FileEvent::Kind::kCreate, path}); !observed) {
    return observed.error();
  }
  // O_EXCL makes the existence test and the creation one step, so of two callers racing for a name
  // just one succeeds. The process's umask narrows the 0666 permissions.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return systemError("Cannot create", path, errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int code = errno;
    ::close(fd);
    return systemError("Cannot look at", path, code);
  }
  return File(fd, path, Access::kReadWrite, identityOf(info));
}

Result<std::size_t> ReadSomeAt(std::intptr_t fd, const std::filesystem::path& path,
                               std::uint64_t offset, char* buffer, std::size_t length) {
  for (;;) {
    const ssize_t got = ::pread(static_cast<int>(fd), buffer, length, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    // An interrupted call moved nothing, so it is repeated with the same arguments.
    if (errno != EINTR) return systemError("Cannot read", path, errno);
  }
}

Result<std::size_t> WriteSomeAt(std::intptr_t fd, const std::filesystem::path& path,
                                std::uint64_t offset, const char* buffer, std::size_t length) {
  for (;;) {
    const ssize_t put = ::pwrite(static_cast<int>(fd), buffer, length, static_cast<off_t>(offset));
    if (put >= 0) return static_cast<std::size_t>(put);
    if (errno != EINTR) return systemError("Cannot write", path, errno);
  }
}

Result<std::uint64_t> File::Size() const {
  struct stat info {};
  if (::fstat(static_cast<int>(fd_), &info) != 0)
    return systemError("Cannot examine", path_, errno);
  return static_cast<std::uint64_t>(info.st_size);
}

Status File::Sync() {
  if (auto observed = ObserveFileEvent({FileEvent::Kind::kSync, path_}); !observed) {
    return observed;
  }
  // fdatasync also writes the metadata needed to read the data back, such as a changed size. The
  // file's name in its folder is made durable by SyncFolder.
  if (::fdatasync(static_cast<int>(fd_)) != 0) return systemError("Cannot flush", path_, errno);
  return {};
}

Result<bool> File::TryLock(std::uint64_t offset, std::uint64_t length, LockMode mode) {
  struct flock lock {};
  lock.l_type = static_cast<short>(mode == LockMode::kExclusive ? F_WRLCK : F_RDLCK);
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  // A length of 0 would mean up to the end of the file, however far it grows.
  lock.l_len = static_cast<off_t>(length);
  lock.l_pid = 0;  // required by F_OFD_SETLK
  for (;;) {
    // F_OFD_SETLK does not wait: a conflicting lock gives EAGAIN or EACCES, which becomes false
    // below, so waiting and retrying are up to the caller.
    if (::fcntl(static_cast<int>(fd_), F_OFD_SETLK, &lock) == 0) return true;
    const int code = errno;
    if (code == EINTR) continue;
    if (code == EAGAIN || code == EACCES) return false;
    return systemError("Cannot lock", path_, code);
  }
}

void File::Unlock(std::uint64_t offset, std::uint64_t length) {
  struct flock lock {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  lock.l_pid = 0;
  while (::fcntl(static_cast<int>(fd_), F_OFD_SETLK, &lock) != 0 && errno == EINTR) {
  }
}

Status RemoveFile(const std::filesystem::path& path) {
  if (auto observed = ObserveFileEvent({FileEvent::Kind::kRemove, path}); !observed) {
    return observed;
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return systemError("Cannot remove", path, errno);
  }
  return {};
}

Status SyncFolder(const std::filesystem::path& folder) {
  if (auto observed = ObserveFileEvent({FileEvent::Kind::kSyncFolder, folder}); !observed) {
    return observed;
  }
  // An empty path, such as the parent of a bare file name, stands for the current folder.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return systemError("Cannot open folder", folder, errno);
  const int synced = ::fsync(fd);
  // Saved before close, which may overwrite errno.
  const int code = errno;
  ::close(fd);
  if (synced != 0) return systemError("Cannot flush folder", folder, code);
  return {};
}

Status LinkWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  // link fails with EEXIST when the name is taken, so no separate test is needed that another
  // process could slip past.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return {};
  }
  const int code = errno;
  // These codes can mean that the file system has no hard links, and lead to the copy below. Any
  // other failure is final and removes `from` too.
  if (code != EPERM && code != ENOTSUP && code != EOPNOTSUPP && code != ENOSYS) {
    ::unlink(from.c_str());
    if (code == EEXIST) return Error(ErrorKind::kIo, "File exists already: " + to.string());
    return systemError("Cannot create", to, code);
  }
  // Shares mounted without hard links: create the name exclusively and copy the contents.
  auto target = File::CreateNew(to);
  if (!target) {
    ::unlink(from.c_str());
    return target.error();
  }
  auto source = File::Open(from, File::Access::kRead);
  // `copied` carries the first failure through the rest: an unopened source skips the loop and the
  // sync, and ends in the cleanup.
  Status copied = source ? Status{} : Status{source.error()};
  std::uint64_t offset = 0;
  char buffer[65536];
  while (copied) {
    auto got = source->ReadAt(offset, buffer, sizeof buffer);
    if (!got) {
      copied = got.error();
      break;
    }
    if (*got == 0) break;
    copied = target->WriteAt(offset, buffer, *got);
    offset += *got;
  }
  // The copy is flushed before `from` is removed, so the contents are on disk before their other
  // copy goes.
  if (copied) copied = target->Sync();
  ::unlink(from.c_str());
  // CreateNew made this name just above, so removing a partial copy does not delete a table that
  // was there before.
  if (!copied) ::unlink(to.c_str());
  return copied;
}

std::tm LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

long CurrentProcessId() { return static_cast<long>(::getpid()); }

}  // namespace qivo::dbf

/*
 * Implements the file operations with POSIX calls and reports failures as errors naming the
 * operation, the path and the system's reason. Appending and overwriting share writeAndClose,
 * while ReplaceFileAtomically writes a temporary file, renames it and removes it if a step fails.
 * Since errno is overwritten by later calls, it is saved before any cleanup.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/files.hpp"
#include "platform/files_links.hpp"

namespace qivo::platform {
namespace {

base::Error SystemError(std::string_view what, const std::filesystem::path& path, int code) {
  return base::Error(std::string(what) + " " + path.string() + ": " + std::strerror(code));
}

// write() may take fewer bytes than asked, so the loop goes on with the rest. On false, errno
// still holds the reason.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // A signal interrupted the call before anything was written; the same bytes are tried again.
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Writes `bytes` through `fd`, just opened on `path` (negative when the open failed, errno
// telling why), and closes it.
base::Status writeAndClose(int fd, const std::filesystem::path& path, std::string_view bytes) {
  if (fd < 0) return SystemError("open", path, errno);
  const bool written = WriteAll(fd, bytes);
  // Saved here because close() may change errno.
  const int writeErrno = errno;
  ::close(fd);
  if (!written) return SystemError("write", path, writeErrno);
  return {};
}

}  // namespace

base::Status AppendToFile(const std::filesystem::path& path, std::string_view bytes) {
  return writeAndClose(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0664), path,
                       bytes);
}

// Without O_CREAT a missing file is an error; without O_TRUNC old bytes past the end stay: 10
// bytes written over 12 leave the last 2.
base::Status OverwriteFileStart(const std::filesystem::path& path, std::string_view bytes) {
  return writeAndClose(::open(path.c_str(), O_WRONLY | O_CLOEXEC), path, bytes);
}

// The folder entry of `path` made durable (a rename, a new file); best effort, as some file
// systems refuse to sync a folder.
static void syncFolderOf(const std::filesystem::path& path) {
  // A bare file name has no parent part; its folder is the current one.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

base::Status ReplaceFileAtomically(const std::filesystem::path& link, std::string_view bytes,
                                   unsigned mode, Durability durability) {
  // Links are resolved first, so the temporary file lies in the real file's folder and rename()
  // stays within one file system.
  const std::filesystem::path path = FileBehindLinks(link);
  const std::filesystem::path temp = TemporaryNameBeside(path, ::getpid());
  // O_EXCL makes an already existing name an error instead of writing into that file.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return SystemError("open", temp, errno);
  // The mode given to open() is reduced by the umask; set it exactly.
  ::fchmod(fd, static_cast<mode_t>(mode));
  // The content must reach the disk before the rename, or a power cut could leave the new name on
  // incomplete data.
  if (!WriteAll(fd, bytes) || (durability == Durability::kNow && ::fsync(fd) != 0)) {
    const int code = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return SystemError("write", temp, code);
  }
  // Some file systems report a failed write only at close, so the old file is not replaced until
  // this succeeds.
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return SystemError("close", temp, code);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return SystemError("rename", path, code);
  }
  // Make the rename itself durable.
  if (durability == Durability::kNow) syncFolderOf(path);
  return {};
}

base::Status CreateFolder(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0775) != 0 && errno != EEXIST) {
    return SystemError("mkdir", path, errno);
  }
  return {};
}

base::Result<OwnEntry> DescribeWithoutFollowing(const std::filesystem::path& path) {
  struct stat info {};
  // lstat describes a link itself, so a link to a folder gives `link` true and `folder` false.
  if (::lstat(path.c_str(), &info) != 0) return SystemError("lstat", path, errno);
  const auto sinceEpoch =
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  return OwnEntry{
      .folder = S_ISDIR(info.st_mode),
      .link = S_ISLNK(info.st_mode),
      .lastWrite = SystemTime(std::chrono::duration_cast<SystemTime::duration>(sinceEpoch))};
}

}  // namespace qivo::platform

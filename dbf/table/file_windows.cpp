/*
 * Implements the file layer with Win32 calls, keeping each HANDLE as an integer in File. Open and
 * CreateNew produce a File only after the handle's identity has been read, and close the handle
 * themselves if that fails. Reads, writes and locks pass their 64-bit offset in an OVERLAPPED, so
 * they do not depend on a shared file position. Creating, syncing, removing and flushing a folder
 * ask the observer first, and failures become errors with the path and the system's text.
 */
#include <process.h>
#include <windows.h>

#include <algorithm>
#include <string>

#include "base/windows_error_text.hpp"
#include "dbf/table/file.hpp"
#include "dbf/table/file_handle.hpp"
#include "dbf/table/file_observer.hpp"

namespace qivo::dbf {
namespace {

HANDLE AsHandle(std::intptr_t fd) { return reinterpret_cast<HANDLE>(fd); }

Error SystemError(const std::string& what, const std::filesystem::path& path, DWORD code) {
  return {ErrorKind::kIo, what + " " + path.string() + ": " + base::WindowsErrorText(code)};
}

// A missing folder on the way to the file counts as the file missing too.
bool NotFound(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// The desktop software and other agents open the same tables at the same time; what keeps them
// apart are the byte-range locks, never the sharing mode.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Result<FileIdentity> IdentityOfHandle(HANDLE handle, const std::filesystem::path& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) {
    return SystemError("Cannot look at", path, GetLastError());
  }
  // The file index is unique only within a volume, hence the serial number beside it. The index
  // comes in two halves: high 1 and low 5 give 4294967301.
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Splits the offset into two 32-bit halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

// At most 1 GiB a call, well inside a DWORD.
DWORD ChunkOf(std::size_t length) {
  // The limit is applied before the cast, since 4 GiB cast straight to a DWORD would be 0. A 4 GiB
  // transfer thus takes at least four calls, repeated by File::ReadAt or File::WriteAt.
  return static_cast<DWORD>(std::min<std::size_t>(length, 1U << 30));
}

}  // namespace

void CloseFileHandle(std::intptr_t& fd) {
  // Compared with -1, the value of INVALID_HANDLE_VALUE, because a handle is an opaque value whose
  // sign means nothing.
  if (fd != -1) CloseHandle(AsHandle(fd));
  fd = -1;
}

// Accepts folders as well as files, because FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open them.
Result<FileIdentity> IdentityOf(const std::filesystem::path& path) {
  // No access asked for: the file's identity can be read even while others hold it open.
  HANDLE handle = CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (NotFound(code)) return Error(ErrorKind::kNotFound, "File not found: " + path.string());
    return SystemError("Cannot look at", path, code);
  }
  auto identity = IdentityOfHandle(handle, path);
  // Reached whether or not the identity could be read; an error has already captured its code by
  // now.
  CloseHandle(handle);
  return identity;
}

Result<File> File::Open(const std::filesystem::path& path, Access access) {
  const DWORD rights = access == Access::kReadWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  HANDLE handle = CreateFileW(path.c_str(), rights, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (NotFound(code)) return Error(ErrorKind::kNotFound, "File not found: " + path.string());
    return SystemError("Cannot open", path, code);
  }
  // Turns away devices, consoles and pipes, which CreateFileW can open by name as well.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return Error(ErrorKind::kIo, "Not a regular file: " + path.string());
  }
  auto identity = IdentityOfHandle(handle, path);
  if (!identity) {
    // No File owns the handle yet, so nothing else would close it.
    CloseHandle(handle);
    return identity.error();
  }
  return File(reinterpret_cast<std::intptr_t>(handle), path, access, *identity);
}

Result<File> File::CreateNew(const std::filesystem::path& path) {
  if (auto observed = ObserveFileEvent({FileEvent::Kind::kCreate, path}); !observed) {
    return observed.error();
  }
  // CREATE_NEW tests for the name and creates it in one step, so an existing file is never opened
  // or emptied here.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return SystemError("Cannot create", path, GetLastError());
  auto identity = IdentityOfHandle(handle, path);
  if (!identity) {
    CloseHandle(handle);
    return identity.error();
  }
  return File(reinterpret_cast<std::intptr_t>(handle), path, Access::kReadWrite, *identity);
}

Result<std::size_t> ReadSomeAt(std::intptr_t fd, const std::filesystem::path& path,
                               std::uint64_t offset, char* buffer, std::size_t length) {
  OVERLAPPED position = At(offset);
  DWORD got = 0;
  if (ReadFile(AsHandle(fd), buffer, ChunkOf(length), &got, &position)) return std::size_t{got};
  const DWORD code = GetLastError();
  // With an explicit offset, a read starting at or past the end fails with this code instead of
  // giving 0 bytes. It is turned into 0, which ends the loop in File::ReadAt without an error.
  if (code == ERROR_HANDLE_EOF) return std::size_t{0};
  return SystemError("Cannot read", path, code);
}

Result<std::size_t> WriteSomeAt(std::intptr_t fd, const std::filesystem::path& path,
                                std::uint64_t offset, const char* buffer, std::size_t length) {
  OVERLAPPED position = At(offset);
  DWORD put = 0;
  if (WriteFile(AsHandle(fd), buffer, ChunkOf(length), &put, &position)) return std::size_t{put};
  return SystemError("Cannot write", path, GetLastError());
}

Result<std::uint64_t> File::Size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(AsHandle(fd_), &size)) {
    return SystemError("Cannot examine", path_, GetLastError());
  }
  return static_cast<std::uint64_t>(size.QuadPart);
}

Status File::Sync() {
  if (auto observed = ObserveFileEvent({FileEvent::Kind::kSync, path_}); !observed) {
    return observed;
  }
  // FlushFileBuffers needs a handle with write access, so a File opened with kRead gets an error
  // here.
  if (!FlushFileBuffers(AsHandle(fd_))) return SystemError("Cannot flush", path_, GetLastError());
  return {};
}

// The same offsets as on Linux, which are FoxPro's: the lock bytes lie far beyond the data, so
// Windows' rule that a locked range cannot be read or written through other handles never
// touches a record.
Result<bool> File::TryLock(std::uint64_t offset, std::uint64_t length, LockMode mode) {
  OVERLAPPED position = At(offset);
  // LockFileEx would otherwise wait for a conflicting lock to go. Without the exclusive flag the
  // lock is a shared one.
  const DWORD flags =
      LOCKFILE_FAIL_IMMEDIATELY | (mode == LockMode::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (LockFileEx(AsHandle(fd_), flags, 0, static_cast<DWORD>(length),
                 static_cast<DWORD>(length >> 32), &position)) {
    return true;
  }
  const DWORD code = GetLastError();
  // Another holder's conflicting lock is an ordinary answer, not an error; the caller decides
  // whether to try again.
  if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return false;
  return SystemError("Cannot lock", path_, code);
}

void File::Unlock(std::uint64_t offset, std::uint64_t length) {
  OVERLAPPED position = At(offset);
  // Windows releases a range only as it was locked, so offset and length must match those given to
  // TryLock; part of a range cannot be unlocked.
  UnlockFileEx(AsHandle(fd_), 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32),
               &position);
}

// A rename that never replaces: it fails when `to` exists, and the new table appears whole.
Status RemoveFile(const std::filesystem::path& path) {
  if (auto observed = ObserveFileEvent({FileEvent::Kind::kRemove, path}); !observed) {
    return observed;
  }
  if (!DeleteFileW(path.c_str())) {
    const DWORD code = GetLastError();
    // A name that is gone already is the result asked for, so it counts as success.
    if (!NotFound(code)) return SystemError("Cannot remove", path, code);
  }
  return {};
}

// NTFS journals its own metadata: a created or removed name is durable without a flush of the
// folder (which Windows does not offer for folders opened by name).
Status SyncFolder(const std::filesystem::path& folder) {
  // There is nothing to flush, but the event is still reported, so an observer sees this step and
  // can fail it as on Linux.
  return ObserveFileEvent({FileEvent::Kind::kSyncFolder, folder});
}

Status LinkWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists, and without
  // MOVEFILE_COPY_ALLOWED it fails across volumes instead of copying. MOVEFILE_WRITE_THROUGH makes
  // the call return only once the move is on disk.
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return {};
  // Fetched before DeleteFileW, which can replace the thread's last error. A failed move removes
  // the temporary file, so the caller cannot retry with it.
  const DWORD code = GetLastError();
  DeleteFileW(from.c_str());
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) {
    return Error(ErrorKind::kIo, "File exists already: " + to.string());
  }
  return SystemError("Cannot create", to, code);
}

std::tm LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // The Windows function takes the result first and the time second, the reverse of localtime_r.
  localtime_s(&local, &now);
  return local;
}

long CurrentProcessId() { return static_cast<long>(_getpid()); }

}  // namespace qivo::dbf

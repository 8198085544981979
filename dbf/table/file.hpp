#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>

#include "dbf/table/error.hpp"

namespace qivo::dbf {

enum class LockMode { kShared, kExclusive };

// Which file a name leads to: a file replaced under the same name (rebuilt, copied over) is
// another file.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

[[nodiscard]] Result<FileIdentity> IdentityOf(const std::filesystem::path& path);

// One open file with positioned reads and writes and byte-range locks. The operating-system seam
// of the table layer: file_posix.cpp is the Linux implementation, file_windows.cpp the Windows one.
//
// Locks belong to this open file (open-file-description locks on Linux, the handle's LockFileEx
// locks on Windows), not to the process:
// two File objects on the same path exclude each other even inside one process, and closing one
// never drops the locks of another. That is what FoxPro and Samba expect of a second user.
class File {
 public:
  enum class Access { kRead, kReadWrite };

  static Result<File> Open(const std::filesystem::path& path, Access access);
  // Creates the file; fails when it exists already.
  static Result<File> CreateNew(const std::filesystem::path& path);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Reads up to `length` bytes at `offset`; fewer only at the end of the file.
  [[nodiscard]] Result<std::size_t> ReadAt(std::uint64_t offset, void* buffer,
                                           std::size_t length) const;
  // Writes all `length` bytes at `offset`.
  [[nodiscard]] Status WriteAt(std::uint64_t offset, const void* buffer, std::size_t length);
  [[nodiscard]] Result<std::uint64_t> Size() const;
  [[nodiscard]] Status Sync();
  // Which file this is, as seen when it was opened (it stays that file while open).
  [[nodiscard]] const FileIdentity& identity() const noexcept { return identity_; }

  // One attempt at a byte-range lock; false when another holder has a conflicting one.
  [[nodiscard]] Result<bool> TryLock(std::uint64_t offset, std::uint64_t length, LockMode mode);
  void Unlock(std::uint64_t offset, std::uint64_t length);

  [[nodiscard]] bool writable() const noexcept { return access_ == Access::kReadWrite; }
  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

 private:
  File(std::intptr_t fd, std::filesystem::path path, Access access, FileIdentity identity);

  std::intptr_t fd_ = -1;  // a descriptor, or a Windows file handle
  std::filesystem::path path_;
  Access access_ = Access::kRead;
  FileIdentity identity_;
};

// Removes the file's name; a name that is gone already is no failure.
[[nodiscard]] Status RemoveFile(const std::filesystem::path& path);
// Makes the creations and removals of names in `folder` durable (nothing more to do where the
// file system does that by itself).
[[nodiscard]] Status SyncFolder(const std::filesystem::path& folder);

// Gives the finished file `from` the name `to` only when no file has that name, then removes the
// name `from`: a new table appears whole or not at all and never replaces an existing one.
[[nodiscard]] Status LinkWithoutReplacing(const std::filesystem::path& from,
                                          const std::filesystem::path& to);

// The local calendar time now, and the id of this process (for unique temporary names).
[[nodiscard]] std::tm LocalTimeNow();
[[nodiscard]] long CurrentProcessId();

}  // namespace qivo::dbf

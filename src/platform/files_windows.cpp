#include <process.h>

#include <algorithm>
#include <chrono>

#include "platform/files.hpp"
#include "platform/files_links.hpp"
#include "platform/windows_support.hpp"

namespace qivo::platform {
namespace {

using windows::CloseQuietly;

base::Error SystemError(std::string_view what, const std::filesystem::path& path, DWORD code) {
  return base::Error(std::string(what) + " " + path.string() + ": " + windows::ErrorText(code));
}

bool WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1U << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

// Readers (the desktop software, an administrator's editor) may keep the file open while the
// agent appends or replaces it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Writes `bytes` through `file`, just opened on `path` (INVALID_HANDLE_VALUE when the open
// failed, GetLastError telling why), and closes it.
base::Status writeAndClose(HANDLE file, const std::filesystem::path& path, std::string_view bytes) {
  if (file == INVALID_HANDLE_VALUE) return SystemError("open", path, GetLastError());
  const bool written = WriteAll(file, bytes);
  const DWORD writeError = GetLastError();
  CloseQuietly(file);
  if (!written) return SystemError("write", path, writeError);
  return {};
}

}  // namespace

base::Status AppendToFile(const std::filesystem::path& path, std::string_view bytes) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end, as O_APPEND.
  return writeAndClose(CreateFileW(path.c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr),
                       path, bytes);
}

base::Status OverwriteFileStart(const std::filesystem::path& path, std::string_view bytes) {
  return writeAndClose(CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr),
                       path, bytes);
}

// Permission bits have no meaning here: the new file takes the access rules of its folder.
base::Status ReplaceFileAtomically(const std::filesystem::path& link, std::string_view bytes,
                                   unsigned /*mode*/, Durability durability) {
  const std::filesystem::path path = FileBehindLinks(link);
  const std::filesystem::path temp = TemporaryNameBeside(path, _getpid());
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return SystemError("open", temp, GetLastError());
  if (!WriteAll(file, bytes) || (durability == Durability::kNow && !FlushFileBuffers(file))) {
    const DWORD code = GetLastError();
    CloseQuietly(file);
    DeleteFileW(temp.c_str());
    return SystemError("write", temp, code);
  }
  CloseQuietly(file);
  // Write-through: the call returns once the rename itself is on disk.
  const DWORD flags = MOVEFILE_REPLACE_EXISTING |
                      (durability == Durability::kNow ? MOVEFILE_WRITE_THROUGH : DWORD{0});
  if (!MoveFileExW(temp.c_str(), path.c_str(), flags)) {
    const DWORD code = GetLastError();
    DeleteFileW(temp.c_str());
    return SystemError("rename", path, code);
  }
  return {};
}

base::Status CreateFolder(const std::filesystem::path& path) {
  if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return SystemError("mkdir", path, GetLastError());
  }
  return {};
}

// FindFirstFile reports the directory entry itself: a reparse point is not followed.
base::Result<OwnEntry> DescribeWithoutFollowing(const std::filesystem::path& path) {
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return SystemError("stat", path, GetLastError());
  FindClose(search);
  // FILETIME counts 100 ns steps since 1601-01-01; the Unix epoch is 11644473600 s later.
  const ULONGLONG ticks = (static_cast<ULONGLONG>(found.ftLastWriteTime.dwHighDateTime) << 32) |
                          found.ftLastWriteTime.dwLowDateTime;
  using Ticks = std::chrono::duration<long long, std::ratio<1, 10'000'000>>;
  const auto sinceEpoch =
      Ticks(static_cast<long long>(ticks)) - std::chrono::seconds(11'644'473'600LL);
  const bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  return OwnEntry{
      .folder = !link && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
      .link = link,
      .lastWrite = SystemTime(std::chrono::duration_cast<SystemTime::duration>(sinceEpoch))};
}

}  // namespace qivo::platform

#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/local_time.hpp"

namespace qivo::platform {

// Appends `bytes` to `path` with one write, creating the file (permission bits 0664 where the
// platform has them) if missing; the file is opened and closed within the call.
[[nodiscard]] base::Status AppendToFile(const std::filesystem::path& path, std::string_view bytes);

// Replaces `path` with `bytes` atomically: a temporary file in the same folder is written,
// flushed to disk and renamed over the old file, so a reader sees the old or the new content,
// never a part. `mode` gives the permission bits of the new file. When `path` is a symbolic
// link, the file it leads to is replaced and the link is kept.
// With Durability::kLater the content is not flushed and the rename not synced here: a power cut
// may take the file back to an earlier content (never to a part of one) until a later
// replacement with Durability::kNow.
enum class Durability { kNow, kLater };
[[nodiscard]] base::Status ReplaceFileAtomically(const std::filesystem::path& path,
                                                 std::string_view bytes, unsigned mode,
                                                 Durability durability = Durability::kNow);

// Writes `bytes` over the start of the existing file `path` in one write, neither truncating nor
// syncing: the cheap rewrite of a small file whose content never gets shorter between the atomic
// replacements that make it durable. A write of less than a page is not split by the process
// ending; a power cut may tear it, which is why it is only used between syncs of a file whose
// loss costs nothing that cannot be found again.
[[nodiscard]] base::Status OverwriteFileStart(const std::filesystem::path& path,
                                              std::string_view bytes);

// Reads a whole file.
[[nodiscard]] base::Result<std::string> ReadWholeFile(const std::filesystem::path& path);

// Creates one folder level if missing, with permission bits 0775: a folder needs its search
// bit to be usable, so the 0664 of plain files would lock a non-root service out of it.
[[nodiscard]] base::Status CreateFolder(const std::filesystem::path& path);

// What a folder entry is in itself. A symbolic link (on Windows any reparse point, junctions
// included) is a link, never a folder, and carries its own last-write time, not its target's.
struct OwnEntry {
  bool folder = false;
  bool link = false;
  SystemTime lastWrite;
};

// Describes the entry `path` names without following it when it is a link.
[[nodiscard]] base::Result<OwnEntry> DescribeWithoutFollowing(const std::filesystem::path& path);

}  // namespace qivo::platform

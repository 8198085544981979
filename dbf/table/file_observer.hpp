#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "dbf/table/error.hpp"

namespace qivo::dbf {

// One change a File is about to make on disk: what crash tests watch, stop or replay.
struct FileEvent {
  enum class Kind {
    kWrite,       // `data` written at `offset`
    kSync,        // the file's writes made durable
    kCreate,      // a new, empty file
    kRemove,      // a file's name removed
    kSyncFolder,  // the folder `path` names made durable (creations and removals in it)
  };
  Kind kind = Kind::kWrite;
  const std::filesystem::path& path;
  std::uint64_t offset = 0;
  std::string_view data = {};
};

// Test seam of the file layer: every write, sync, creation and removal goes past the observer
// first. An error it gives becomes the operation's error and the operation is not done, which is
// how a test kills a writer at its k-th write. Nothing is observed while none is set; one
// observer for the whole process, set and cleared while no file is being written.
using FileObserver = std::function<Status(const FileEvent&)>;
void SetFileObserver(FileObserver observer);

// Called by the platform implementations before each such operation.
[[nodiscard]] Status ObserveFileEvent(const FileEvent& event);

}  // namespace qivo::dbf

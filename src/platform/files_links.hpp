#pragma once

// Shared by the implementations of files.hpp; not part of any interface.

#include <filesystem>

namespace qivo::platform {

// The file a rewrite of `path` must replace: when `path` is a symbolic link (an installation
// that keeps the agent's writable files outside its read-only program folder links them from
// there), the file it leads to, so the rename lands beside the real file and the link stays.
// A link whose target is missing still names where the file is to be created.
std::filesystem::path FileBehindLinks(std::filesystem::path path);

// A name beside `path` for the temporary file of a rewrite, unique to this process and call.
std::filesystem::path TemporaryNameBeside(const std::filesystem::path& path, long processId);

}  // namespace qivo::platform

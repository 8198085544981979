#pragma once

// Shared by the implementations of file.hpp; not part of the table layer's interface.

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "dbf/table/error.hpp"

namespace qivo::dbf {

// Closes a file's descriptor or handle if it is open and marks it closed.
void CloseFileHandle(std::intptr_t& fd);

// One positioned transfer of at most `length` bytes through the descriptor or handle `fd` of the
// file `path`, retried where the system was only interrupted: how many bytes it moved (0 for a
// read at the end of the file). File::ReadAt and File::WriteAt repeat them until all is moved.
[[nodiscard]] Result<std::size_t> ReadSomeAt(std::intptr_t fd, const std::filesystem::path& path,
                                             std::uint64_t offset, char* buffer,
                                             std::size_t length);
[[nodiscard]] Result<std::size_t> WriteSomeAt(std::intptr_t fd, const std::filesystem::path& path,
                                              std::uint64_t offset, const char* buffer,
                                              std::size_t length);

}  // namespace qivo::dbf

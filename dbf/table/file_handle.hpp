#pragma once

// Shared by the implementations of file.hpp; not part of the table layer's interface.

#include <cstdint>

namespace qivo::dbf {

// Closes a file's descriptor or handle if it is open and marks it closed.
void CloseFileHandle(std::intptr_t& fd);

}  // namespace qivo::dbf

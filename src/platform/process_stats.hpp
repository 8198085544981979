#pragma once

#include <cstdint>
#include <optional>

namespace qivo::platform {

// This process's resident memory in bytes; none when the system does not tell.
[[nodiscard]] std::optional<std::uint64_t> ResidentMemoryBytes();

// How many file descriptors (handles) this process has open; none when the system does not tell.
[[nodiscard]] std::optional<std::uint64_t> OpenDescriptors();

}  // namespace qivo::platform

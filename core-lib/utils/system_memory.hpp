#pragma once
// The machine's memory size.

#include <cstdint>

namespace qm::system {

/// Total physical memory in whole GiB (bytes / 2^30, rounded down), read
/// afresh on every call; 0 when the system does not say.
std::uint32_t total_memory_gb();

}  // namespace qm::system

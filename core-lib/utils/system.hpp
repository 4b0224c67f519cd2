#pragma once
// Facts about the machine the daemon runs on.

#include <cstdint>

namespace qm::system {

/// Total physical memory in whole GiB (rounded down), read afresh; 0 when the
/// system does not say.
std::uint32_t total_memory_gb();

}  // namespace qm::system

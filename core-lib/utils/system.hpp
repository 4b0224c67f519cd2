#pragma once
// Facts about the machine the daemon runs on.

#include <cstdint>
#include <string>
#include <string_view>

namespace qm::system {

/// Total physical memory in whole GiB (rounded down), read afresh; 0 when the
/// system does not say.
std::uint32_t total_memory_gb();

/// The machine's host name, normalised by host_slug; "unknown-mac" when it
/// cannot be read. Computed once per process.
const std::string& host_name();

/// Lower-cases ASCII letters, turns every run of other characters into one
/// '-', trims '-' at both ends; "unknown-mac" when nothing is left.
std::string host_slug(std::string_view name);
/// host_slug of a raw host name, after removing one ".local" ending.
std::string host_name_from_raw(std::string_view raw);

}  // namespace qm::system

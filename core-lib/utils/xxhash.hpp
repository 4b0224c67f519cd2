#pragma once
// Content fingerprints of files: XXH3-64, seed 0.

#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace qm::xxhash {

/// The XXH3-64 hash of the whole file as 16 lower-case hex digits. Streams the
/// file, so memory stays flat for any size. Errors carry the read's cause.
Result<std::string> file_hex(const std::filesystem::path& path);

}  // namespace qm::xxhash

#pragma once
// Copying a file's bytes at the rate of `cp`, whatever its size: in the
// kernel where the file systems allow it, else through a small buffer, so
// that memory stays flat. (The standard library's copy here hands a file
// past 2 GiB to a stream of 8 KiB writes after its first pass.)

#include <filesystem>

#include "base/error.hpp"

namespace qm::file_copy {

/// Copies `from` into `to` (created, or emptied when it exists) with the
/// permission bits of `from`. The error names the step and carries the
/// system's cause; `to` may then hold part of the bytes.
Status copy_contents(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace qm::file_copy

#pragma once
// Reading a whole small file (settings, lists, port files) with plain system
// calls, so that callers can tell a missing file from one that cannot be read.

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace qm::file_text {

/// The file's bytes as they are; the error is that of the failing call
/// (std::errc::no_such_file_or_directory for a missing file).
std::expected<std::string, std::error_code> read_all(const std::filesystem::path& file);

}  // namespace qm::file_text

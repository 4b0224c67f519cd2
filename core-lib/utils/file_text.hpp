#pragma once
// Reading a whole small file (settings, lists, port files) with plain system
// calls, so that callers can tell a missing file from one that cannot be read.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace qm::file_text {

/// The file's bytes as they are; the error is that of the failing call
/// (std::errc::no_such_file_or_directory for a missing file).
std::expected<std::string, std::error_code> read_all(const std::filesystem::path& file);

/// Why read_regular refused a file that could be opened.
enum class Refusal { NotRegularFile = 1, TooLarge };
std::error_code make_error_code(Refusal r);

/// The bytes of a regular file of at most `max_bytes`. Anything else is
/// refused without waiting on it or reading it (a named pipe, a device, a
/// folder: Refusal::NotRegularFile; a larger file: Refusal::TooLarge).
std::expected<std::string, std::error_code> read_regular(const std::filesystem::path& file,
                                                         std::size_t max_bytes);

/// Whether the file's metadata cannot be read (following links): a missing
/// file, or a link whose target is gone. Anything else counts as present.
bool is_missing(const std::filesystem::path& file);

/// `text` with every occurrence of `from` replaced by `to`.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

}  // namespace qm::file_text

template <>
struct std::is_error_code_enum<qm::file_text::Refusal> : std::true_type {};

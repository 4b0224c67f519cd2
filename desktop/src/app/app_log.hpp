#pragma once
// The desktop application's own logs: Quillmere.log, one line per call
// ("2026-11-21T14:03:05Z [launch] message", the vault's folder name after
// the topic in a vault window's process), and mic.log, bare lines. Writing
// never fails its caller: a line that cannot be written is lost. Every call
// opens and closes the file, so several processes append to one log.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace qm::app_log {

/// Logs are moved aside when they are larger than this at a start.
inline constexpr std::uintmax_t kRollSize = 32ull * 1024 * 1024;

/// Opens a file for appending (created when missing, mode 0600); an empty
/// file first receives the UTF-8 byte-order mark. Answers the descriptor.
std::expected<int, std::error_code> open_log_file(const std::filesystem::path& file);

/// The current UTC time as YYYY-MM-DDTHH:MM:SSZ.
std::string utc_timestamp();

/// One line of the application log, as written: time, topic (with " @ "
/// and the vault's folder name when a vault value is in force) and message.
std::string format_line(std::string_view time, std::string_view topic,
                        const std::optional<std::string>& vault_value, std::string_view message);

/// The application log's file.
std::filesystem::path app_log_path();

/// Appends one line to the application log.
void log_line(std::string_view topic, std::string_view message);

/// Appends one line to mic.log.
void mic_line(std::string_view message);

/// Moves `file` to its name with ".old" appended when it is larger than
/// kRollSize, and logs (topic "log") what came of it. Nothing happens to a
/// file that cannot be measured.
void roll_if_large(const std::filesystem::path& file);

}  // namespace qm::app_log

#pragma once
// The ends of the two logs that support features show or send: the desktop
// application's own log and the daemon's "daemon.log", both in the per-user
// log folder. A log that is missing or cannot be read is a value with a
// notice of its own, never an empty log.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace qm::log_tail {

struct LogTail {
  enum class State { Missing, Unreadable, Read };
  State state = State::Missing;
  std::string text;  // the tail when read, the error's text when unreadable
  std::size_t total_lines = 0;
};

/// "{app display name}.log" in the per-user log folder.
std::filesystem::path app_log_path();
/// "daemon.log" in the per-user log folder.
std::filesystem::path daemon_log_path();

/// The last `lines` lines of a log (byte-order mark dropped, invalid UTF-8
/// replaced, "\r\n" read as "\n"), joined by "\n", and its line count.
LogTail read_log_tail(const std::filesystem::path& path, std::size_t lines);
/// The tail, or the notice that stands for a missing or unreadable log.
std::string render_log_tail(const LogTail& tail, const std::filesystem::path& path);
/// The line count of a read log; none for a missing or unreadable one.
std::optional<std::size_t> total_lines(const LogTail& tail);

}  // namespace qm::log_tail

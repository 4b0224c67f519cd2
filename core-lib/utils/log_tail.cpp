/*
 * Loads a log whole, keeps its last lines and returns them with a state that rendering turns into
 * either the tail or a notice. The result does not hold the path, so a caller gives the same one
 * to reading and to rendering.
 */
#include "utils/log_tail.hpp"

#include <deque>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/unicode.hpp"
#include "utils/file_text.hpp"
#include "utils/user_dirs.hpp"

namespace qm::log_tail {
namespace fs = std::filesystem;

fs::path app_log_path() { return user_dirs::app_logs_dir() / fmt::format("{}.log", user_dirs::app_name()); }

fs::path daemon_log_path() { return user_dirs::app_logs_dir() / "daemon.log"; }

LogTail read_log_tail(const fs::path& path, std::size_t lines) {
  auto bytes = file_text::read_all(path);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return {LogTail::State::Missing, {}, 0};
    return {LogTail::State::Unreadable, bytes.error().message(), 0};
  }
  std::string_view raw = *bytes;
  if (raw.starts_with("\xEF\xBB\xBF")) raw.remove_prefix(3);
  const std::string text = unicode::to_utf8_lossy(raw);
  // These views point into text, which must stay alive and unchanged until the join copies them
  // out.
  std::deque<std::string_view> kept;
  std::size_t total = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // Only a "\r" that stood before a "\n" is dropped; one at the end of an unfinished last line
    // stays.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    ++total;
    kept.push_back(line);
    // With lines = 2, "a\nb\nc\n" leaves b and c and a total of 3, as the final newline starts no
    // fourth line. With lines = 0 nothing is kept but the count is still right.
    if (kept.size() > lines) kept.pop_front();
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return {LogTail::State::Read, fmt::format("{}", fmt::join(kept, "\n")), total};
}

std::string render_log_tail(const LogTail& tail, const fs::path& path) {
  switch (tail.state) {
    case LogTail::State::Read:
      return tail.text;
    case LogTail::State::Missing:
      return fmt::format(
          "(NO LOG FILE at {} — nothing has ever written one. This is not an empty log: on a platform whose writer was "
          "never ported, a missing file is the normal case, so read this as \"could not look\" rather than \"the "
          "program was quiet\".)",
          path.string());
    case LogTail::State::Unreadable:
      break;
  }
  return fmt::format("(COULD NOT READ the log at {} — {}. Its contents are unknown; this is not an empty log.)",
                     path.string(), tail.text);
}

std::optional<std::size_t> total_lines(const LogTail& tail) {
  // Answering none keeps the zero stored for a failed read from passing as the count of an empty
  // log.
  if (tail.state != LogTail::State::Read) return std::nullopt;
  return tail.total_lines;
}

}  // namespace qm::log_tail

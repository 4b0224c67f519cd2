/*
 * Files tasks as checkbox lines in a vault's inbox and reads them back as lower-case keys for
 * spotting duplicates. The set from load_inbox_tasks is what is_duplicate_task compares against;
 * append_inbox_task makes no such check itself, so a caller has to ask first. Writers in this
 * process take turns on one mutex, and changes made from elsewhere are looked for by a second read
 * just before the write.
 */
#include "workers/task_inbox.hpp"

#include <mutex>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"

namespace qm::task_inbox {
namespace fs = std::filesystem;
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("task_inbox");
  return l;
}

constexpr std::string_view kNowMarker = " 🔴";
constexpr std::string_view kSoonMarker = " 🟡";
constexpr std::string_view kFromMarker = " (from ";
constexpr std::size_t kDateBytes = 10;
constexpr std::size_t kBoxBytes = 6;  // "- [ ] " or "- [x] "
constexpr std::size_t kContainmentMinBytes = 10;
constexpr int kMaxAttempts = 5;

// UTF-8 continuation bytes have the form 10xxxxxx, so a cut in front of one would split a
// character. The end of the text counts as a boundary.
bool is_char_boundary(std::string_view text, std::size_t pos) {
  return pos >= text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

std::string_view strip_trailing(std::string_view text, std::string_view suffix) {
  while (text.ends_with(suffix))
    text.remove_suffix(suffix.size());
  return text;
}

// The filed task of one inbox line, as the duplicate rule compares it.
std::optional<std::string> filed_task(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  line = unicode::trim_white_space(line);
  // The character inside the brackets is not looked at, so ticked tasks count as filed too and a
  // finished one is still recognised.
  if (line.size() <= 2 || !line.starts_with("- [") || line.size() < kBoxBytes ||
      !is_char_boundary(line, kBoxBytes))
    return std::nullopt;
  std::string_view rest = line.substr(kBoxBytes);
  // The suffix has to go before the markers, which are stripped only at the very end: "- [ ] Buy
  // oat milk 🔴 (from voice memo 2025-01-02)" becomes "buy oat milk".
  if (auto from = rest.find(kFromMarker); from != std::string_view::npos)
    rest = rest.substr(0, from);
  rest = unicode::trim_white_space(rest);
  rest = strip_trailing(rest, kNowMarker);
  rest = strip_trailing(rest, kSoonMarker);
  std::string key = unicode::to_lower(rest);
  if (key.empty()) return std::nullopt;
  return key;
}

std::mutex& inbox_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The inbox as it is now: its bytes, none when it does not exist, or the
// read error.
std::expected<std::optional<std::string>, std::error_code> read_inbox(const fs::path& path) {
  auto text = file_text::read_all(path);
  if (text) return std::optional<std::string>(std::move(*text));
  // Only a missing file counts as "no inbox yet"; other errors stay errors, so that the append
  // does not start a new inbox over an existing one.
  if (text.error() == std::errc::no_such_file_or_directory) return std::nullopt;
  return std::unexpected(text.error());
}

}  // namespace

fs::path inbox_path(const fs::path& vault_root) {
  return vault_root / "todos" / "inbox.md";
}

std::string note_date_text(const std::optional<std::string>& captured_at) {
  // Takes the first ten bytes without checking that they form a date: "2025-01-02T08:30:00" gives
  // "2025-01-02".
  if (!captured_at || captured_at->size() < kDateBytes ||
      !is_char_boundary(*captured_at, kDateBytes))
    return "unknown date";
  return captured_at->substr(0, kDateBytes);
}

std::string inbox_line(const triage_records::ExtractedTask& task, std::string_view date) {
  std::string_view marker;
  if (task.urgency == "now") marker = kNowMarker;
  if (task.urgency == "soon") marker = kSoonMarker;
  return fmt::format("- [ ] {}{} (from voice memo {})\n", task.task, marker, date);
}

std::set<std::string, std::less<>> load_inbox_tasks(const fs::path& vault_root) {
  std::set<std::string, std::less<>> known;
  auto text = file_text::read_all(inbox_path(vault_root));
  // With an inbox that is missing or unreadable the set is empty, and every task then counts as
  // new.
  if (!text) return known;
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (auto task = filed_task(line)) known.insert(std::move(*task));
  }
  return known;
}

bool is_duplicate_task(std::string_view task, const std::set<std::string, std::less<>>& known) {
  const std::string key = unicode::to_lower(unicode::trim_white_space(task));
  if (known.contains(key)) return true;
  // Containment counts only when both texts exceed ten bytes, as a short one would turn up inside
  // unrelated tasks. "call the dentist" (16 bytes) matches a filed "call the dentist about
  // friday", while "buy milk" (8) needs an exact match.
  if (key.size() <= kContainmentMinBytes) return false;
  for (const auto& filed : known) {
    if (filed.size() <= kContainmentMinBytes) continue;
    if (filed.find(key) != std::string::npos || key.find(filed) != std::string::npos) return true;
  }
  return false;
}

void append_inbox_task(const fs::path& vault_root, const triage_records::ExtractedTask& task,
                       std::string_view date) {
  const std::string line = inbox_line(task, date);
  const fs::path path = inbox_path(vault_root);
  auto failed = [&](const auto& error) {
    logger()->warn("Triage: failed to write task to inbox: {}", error);
  };
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return failed(fmt::format("{}: {}", path.parent_path().string(), ec.message()));

  // Held from the first read to the write, so that two threads cannot both start from the same old
  // text and lose one of the tasks.
  std::lock_guard lock(inbox_mutex());
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    auto before = read_inbox(path);
    // An inbox that exists but cannot be read is left alone rather than
    // replaced by a new one.
    if (!before) return failed(fmt::format("{}: {}", path.string(), before.error().message()));
    std::string text = before->value_or(std::string(kNewInboxText));
    // Without this newline the new task would run on from an unfinished last line.
    if (!text.empty() && text.back() != '\n') text += '\n';
    if (text.empty()) text += '\n';
    text += line;
    // The person or an agent may have changed the inbox since it was read.
    auto now = read_inbox(path);
    // Compares existence as well as bytes, so an inbox created or deleted in between also leads to
    // a fresh attempt, as does a failed second read.
    if (!now || *now != *before) continue;
    if (auto written = atomic_write::write_file_atomic(path, text); !written)
      return failed(written.error().display());
    logger()->info("Triage: wrote task to inbox.md: {}", task.task);
    return;
  }
  // Reached after five attempts without a write. The task is then not filed, and the caller learns
  // nothing of it, since failures are only logged.
  failed(fmt::format("{} kept changing while the task was being added", path.string()));
}

}  // namespace qm::task_inbox

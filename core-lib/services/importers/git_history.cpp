/*
 * Turns git commits into breadcrumb entries from two kinds of source: a git log run on a
 * repository folder, or a file of log lines. import_repo and import_log_file check their source,
 * obtain its text and hand it to write_lines. That splits the text, calls parse_line on each line
 * with one shared set of seen hashes, sorts the results by time and passes them to write_entries.
 * A failing source stops the import with an error, while a line that does not parse is just
 * skipped.
 */
#include "services/importers/git_history.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "utils/file_text.hpp"
#include "utils/process.hpp"

namespace qm::git_history {
namespace fs = std::filesystem;
using importers::BreadcrumbEntry;

namespace {

// In bytes. import_repo fails when git's output goes past this cap, and the error text there
// states the size in words, so the two must change together.
constexpr std::size_t kOutputCap = 512 * 1024 * 1024;

// The views point into `text`, which must outlive them. A final newline adds no empty line:
// "a\r\nb\n" gives "a" and "b". A blank line in the middle does give an empty view, which
// parse_line drops for want of a separator.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

/// The configured path's last component, trailing separators ignored.
std::string repo_name_of(const std::string& path) {
  // "/a/b/" has an empty filename, so the loop steps up to "/a/b" and the name is "b". A bare root
  // has no relative path, which ends the loop and leads to the fallback name.
  fs::path p(path);
  while (!p.has_filename() && p.has_relative_path())
    p = p.parent_path();
  std::string name = p.filename().string();
  if (name.empty() || !unicode::is_valid_utf8(name)) return "unknown-repo";
  return name;
}

Result<std::uint64_t> write_lines(std::string_view text, LineFormat format,
                                  const std::optional<std::string>& author,
                                  const std::string& repo_name, const BreadcrumbSource& source,
                                  const importers::Folders& folders) {
  std::unordered_set<std::string> seen;
  std::vector<BreadcrumbEntry> entries;
  for (std::string_view line : split_lines(text))
    if (auto e = parse_line(line, format, author, repo_name, seen))
      entries.push_back(std::move(*e));
  // Stable, so commits of the same second keep the order of their lines.
  std::ranges::stable_sort(entries, {}, &BreadcrumbEntry::ts);
  return importers::write_entries(std::move(entries), {}, source, folders, "git",
                                  importers::Merge::ByEntry);
}

}  // namespace

std::optional<BreadcrumbEntry> parse_line(std::string_view line, LineFormat format,
                                          const std::optional<std::string>& author,
                                          const std::string& repo_name,
                                          std::unordered_set<std::string>& seen) {
  const char sep = format == LineFormat::GitOutput ? '\x1f' : '|';
  const std::size_t first = line.find(sep);
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = line.find(sep, first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view hash = line.substr(0, first);
  const std::string_view when = line.substr(first + 1, second - first - 1);
  const std::string_view rest = line.substr(second + 1);
  std::string_view email, subject;
  if (format == LineFormat::GitOutput) {
    // Here the e-mail comes before the subject, so the split is at the first separator left and
    // the subject is whatever follows.
    const std::size_t third = rest.find(sep);
    if (third == std::string_view::npos) return std::nullopt;
    email = rest.substr(0, third);
    subject = rest.substr(third + 1);
  } else if (const std::size_t last = rest.rfind(sep); last != std::string_view::npos) {
    // "h|t|fix a|b|mail" leaves "fix a|b|mail" as the rest; cutting at its last "|" gives the
    // subject "fix a|b" and the e-mail "mail".
    subject = rest.substr(0, last);
    email = rest.substr(last + 1);
  } else {
    subject = rest;
  }
  // The hash is recorded before the author and date checks, so a repeat is dropped even if the
  // first line with that hash gave no entry.
  if (!seen.emplace(hash).second) return std::nullopt;
  // An empty author counts as no filter. With a filter, a line without an e-mail is dropped too,
  // as its e-mail is empty.
  if (author && !author->empty() && email != *author) return std::nullopt;
  const auto moment = importers::parse_rfc3339(when);
  if (!moment) return std::nullopt;
  // The day text and the offset text come from the commit's own offset, not from this machine's
  // zone. The 0 is the duration in hours.
  return BreadcrumbEntry{moment->unix_seconds,
                         "Git",
                         repo_name,
                         importers::day_text_at(moment->unix_seconds, moment->offset_seconds),
                         0,
                         std::string(subject),
                         importers::offset_text(moment->offset_seconds)};
}

Result<std::uint64_t> import_repo(const BreadcrumbSource& source, const BreadcrumbGitRepo& repo,
                                  const importers::Folders& folders) {
  std::error_code ec;
  if (!fs::exists(fs::path(repo.path) / ".git", ec) && !fs::exists(fs::path(repo.path), ec))
    return fail("Not a git repository: {}", repo.path);
  QM_TRY(importers::resolve_outside_path(repo.path));
  // The fields of --format must stay in the order parse_line reads for GitOutput: hash, author
  // date, e-mail, subject. --all walks the commits of every ref, not just the current branch.
  std::vector<std::string> args{
      "-C",   repo.path, "log", "--no-ext-diff", "--no-textconv", "--format=%H%x1f%aI%x1f%ae%x1f%s",
      "--all"};
  // git compares this with the committer date, whereas the entry holds the author date, so a
  // rebased commit can arrive with an older time.
  if (source.last_imported_at) args.push_back("--after=" + *source.last_imported_at);
  process::RunOptions options;
  // With no terminal, no prompt and no pager, git cannot stop to wait for a person; the C locale
  // keeps its messages untranslated.
  options.terminal = process::Terminal::Detached;
  options.env.set = {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_PAGER", "cat"}, {"LC_ALL", "C"}};
  options.output_cap = kOutputCap;
  auto run = process::run("git", args, options);
  if (!run) return fail("Failed to run git log: {}", run.error().display());
  if (run->timed_out) return fail("git log failed: no answer within the time limit");
  if (!run->status.success())
    return fail("git log failed: {}", unicode::to_utf8_lossy(run->stderr_text));
  // Checked even after a successful exit, because cut output would silently lack commits.
  if (run->stdout_truncated) return fail("git log failed: its output is longer than 512 MiB");
  return write_lines(unicode::to_utf8_lossy(run->stdout_text), LineFormat::GitOutput,
                     repo.author_email, repo_name_of(repo.path), source, folders);
}

Result<std::uint64_t> import_log_file(const BreadcrumbSource& source,
                                      const BreadcrumbGitLogFile& log,
                                      const importers::Folders& folders) {
  auto resolved = importers::resolve_outside_path(log.path);
  if (!resolved) return fail("Failed to read git log file: {}", resolved.error().display());
  std::error_code ec;
  if (!fs::is_regular_file(*resolved, ec))
    return fail("Failed to read git log file: {} is not a regular file", log.path);
  auto text = file_text::read_all(*resolved);
  if (!text) return fail("Failed to read git log file: {}", text.error().message());
  // Stricter than import_repo, which repairs bad bytes in git's output; here they refuse the whole
  // file.
  if (!unicode::is_valid_utf8(*text))
    return fail("Failed to read git log file: stream did not contain valid UTF-8");
  return write_lines(*text, LineFormat::LogFile, std::nullopt, log.repo_name, source, folders);
}

}  // namespace qm::git_history

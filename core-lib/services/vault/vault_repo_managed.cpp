// The daemon's own lines in the vault's ordinary git files: a managed block
// in ".gitignore" and in ".gitattributes", the merge driver for regenerated
// files and the pre-rebase hook. Everything outside the blocks stays as the
// person wrote it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "services/vault/vault_repo.hpp"
#include "services/vault/vault_repo_git.hpp"
#include "utils/file_text.hpp"

namespace qm::vault_repo {
namespace fs = std::filesystem;
namespace {

// The start and end marks are how a later run finds its own lines. Each includes its newline, so
// cutting a block out leaves no blank line behind. `ensure_ignore_block` searches for this whole
// line, so changing its text leaves blocks already written unrecognised.
constexpr std::string_view kIgnoreStart =
    "# >>> managed by the app: documents each app writes for its own phone\n";
constexpr std::string_view kAttributesStart =
    "# >>> managed by the app: files it regenerates resolve to either side\n";
// Only the beginning of the line is searched for, so a block whose first line goes on differently
// after the colon is still found and replaced.
constexpr std::string_view kAttributesStartPrefix = "# >>> managed by the app:";
constexpr std::string_view kBlockEnd = "# <<< managed by the app\n";
constexpr std::string_view kHookMarker = "# vault-sync: the app owns pulling in this vault";
constexpr std::array<std::string_view, 5> kRegeneratedPatterns = {
    "Notes/life/people/INDEX.md", "Registry/*/cloud/**/*.md", "Registry/*/devices/**/*.md",
    "Registry/*/sources/*.md", "Notes/questions/reviews/*.md"};

std::string read_or_empty(const fs::path& file) {
  auto text = file_text::read_all(file);
  return text ? std::move(*text) : std::string();
}

// Writes beside the target ("{name}.app-tmp"), then renames over it.
Status replace_file(const fs::path& target, std::string_view text, mode_t mode = 0644) {
  // The temporary file sits in the target's own folder because a rename cannot cross file systems.
  // Readers of the target then see the old text or the new one, not a half-written file.
  const fs::path temporary = target.string() + ".app-tmp";
  // The umask cuts this mode down, and a leftover temporary file keeps the mode it had, so
  // `fchmod` sets it again after the text is written.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0)
    return fail(Error::from_errno(fmt::format("cannot write {}", temporary.string()), errno));
  std::size_t done = 0;
  // `write` may take fewer bytes than asked, so the loop goes on from where the last call stopped.
  while (done < text.size()) {
    auto n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      // Saved first, because `close` may overwrite errno.
      int err = errno;
      ::close(fd);
      return fail(Error::from_errno(fmt::format("cannot write {}", temporary.string()), err));
    }
    done += static_cast<std::size_t>(n);
  }
  ::fchmod(fd, mode);
  // Some file systems report a failed write only at close, so this is checked before the rename
  // and the target keeps its old text on failure.
  if (::close(fd) != 0)
    return fail(Error::from_errno(fmt::format("cannot write {}", temporary.string()), errno));
  std::error_code ec;
  fs::rename(temporary, target, ec);
  if (ec) return fail(Error(fmt::format("cannot replace {}", target.string()), ec));
  return {};
}

// The text outside a block that starts at the first `start` and ends at the
// first end line after it; the whole text when there is no such block.
std::pair<std::string, bool> outside_of_block(const std::string& text, std::string_view start) {
  auto at = text.find(start);
  auto end = text.find(kBlockEnd);
  if (at == std::string::npos || end == std::string::npos || end < at) return {text, false};
  // "a\n", the block and "b\n" give "a\nb\n" and true.
  return {text.substr(0, at) + text.substr(end + kBlockEnd.size()), true};
}

std::string with_block(std::string outside, std::string_view block) {
  // Without this newline the start mark would be glued to the person's last line and spoil that
  // rule: "*.log" would become "*.log# >>> managed...".
  if (!outside.empty() && !outside.ends_with('\n')) outside += '\n';
  return outside + std::string(block);
}

// The views point into `text`, which must outlive them. "a\n" gives two lines, "a" and an empty
// one.
std::vector<std::string_view> trimmed_lines(const std::string& text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    std::string_view line(text.data() + start,
                          (end == std::string::npos ? text.size() : end) - start);
    lines.push_back(unicode::trim_white_space(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Whether the person's own rules already keep what `pattern` names out of
// git: the same line, or a rule for a folder above it ("D/", "D/*", "D/**")
// that no "!" line takes back for it. A vault whose .gitignore ignores the
// app's hidden folder then gets no block for the files inside it.
bool already_ignored(const std::string& text, std::string_view pattern) {
  const auto lines = trimmed_lines(text);
  if (std::ranges::find(lines, pattern) != lines.end()) return true;
  // The fixed part before the first "*", which can be compared as plain text: "Media/tmp*" gives
  // "Media/tmp", and a pattern without a star stays whole.
  const std::string_view named = pattern.substr(0, pattern.find('*'));
  const bool negated = std::ranges::any_of(lines, [&](std::string_view line) {
    if (!line.starts_with('!')) return false;
    // The "!" line is cut to its fixed part too: "!Media/keep*" gives "Media/keep". "!*.md" gives
    // an empty text, which every name starts with, so such a line counts as taking the pattern
    // back and the block line is written after all.
    const std::string_view back = line.substr(1, line.find('*') == std::string_view::npos ? std::string_view::npos
                                                                                           : line.find('*') - 1);
    return named.starts_with(back) || back.starts_with(named);
  });
  if (negated) return false;
  return std::ranges::any_of(lines, [&](std::string_view line) {
    for (std::string_view suffix : {"/**", "/*", "/"}) {
      if (!line.ends_with(suffix) || line.starts_with('#') || line.starts_with('!')) continue;
      const std::string_view folder = line.substr(0, line.size() - suffix.size() + 1);  // keeps the "/"
      // A bare "/" is too short to name a folder, and a folder with a star in it cannot be
      // compared as plain text. Either way the pattern goes into the block.
      if (folder.size() > 1 && folder.find('*') == std::string_view::npos && named.starts_with(folder)) return true;
    }
    return false;
  });
}

// Whether an index entry is one that a block line names: the file, a
// folder's file ("D/"), or a name starting the same ("name*").
bool names_entry(std::string_view pattern, std::string_view path) {
  if (pattern.ends_with('/')) return path.starts_with(pattern);
  // The prefix is compared across slashes, so "cache*" names both "cache.db" and "cache/x".
  if (pattern.ends_with('*')) return path.starts_with(pattern.substr(0, pattern.size() - 1));
  return path == pattern;
}

}  // namespace

Result<std::size_t> ensure_ignore_block(const VaultRepo& repo,
                                        const std::vector<std::string>& patterns) {
  const fs::path file = repo.root() / ".gitignore";
  const std::string text = read_or_empty(file);
  auto [outside, had_block] = outside_of_block(text, kIgnoreStart);
  std::vector<std::string> wanted;
  // Checked against the text outside the block. Against the whole file, the block's own lines
  // would pass for the person's rules, and the next run would take the block out again.
  for (const auto& p : patterns)
    if (!already_ignored(outside, p)) wanted.push_back(p);
  std::optional<std::string> replacement;
  if (!wanted.empty()) {
    std::string block(kIgnoreStart);
    for (const auto& p : wanted)
      block += p + "\n";
    block += kBlockEnd;
    // An identical block leaves the file untouched. A changed one is cut from its old place and
    // written at the end of the file.
    if (text.find(block) == std::string::npos) replacement = with_block(outside, block);
  } else if (had_block) {
    // The person's rules now cover every pattern, or no patterns were given, so the old block
    // goes.
    replacement = outside;
  }
  if (replacement) QM_TRY(replace_file(file, *replacement));

  auto index = QM_TRY(fresh_index(repo));
  // Paths are copied out before anything is removed, since a removal shifts the positions the loop
  // counts by and frees the entry that `path` points into.
  std::vector<std::string> doomed;
  for (std::size_t i = 0, n = git_index_entrycount(index.get()); i < n; ++i) {
    const git_index_entry* entry = git_index_get_byindex(index.get(), i);
    std::string_view path = entry->path;
    // Goes through all patterns, not just `wanted`: an ignore rule has no effect on a file git
    // already tracks, whoever wrote the rule.
    for (const auto& p : patterns) {
      if (names_entry(p, path)) {
        // A conflicted path has up to three entries, which stand next to each other in the sorted
        // index, so comparing with the last one found is enough to list it once.
        if (doomed.empty() || doomed.back() != path) doomed.emplace_back(path);
        break;
      }
    }
  }
  std::size_t removed = 0;
  for (const auto& path : doomed) {
    const std::size_t before = git_index_entrycount(index.get());
    QM_GIT(git_index_remove_bypath(index.get(), path.c_str()));
    // Counted by difference, because one call can take out several entries of a conflicted path.
    removed += before - git_index_entrycount(index.get());
  }
  if (removed > 0) QM_GIT(git_index_write(index.get()));
  return removed;
}

Status ensure_merge_rule(const VaultRepo& repo) {
  git_config* raw = nullptr;
  QM_GIT(git_repository_config(&raw, repo.handle().repo.get()));
  ConfigPtr config(raw);
  const std::string driver_key = fmt::format("merge.{}.driver", kRegeneratedDriver);
  git_buf value = GIT_BUF_INIT;
  // The driver is written after the name, so finding it set means both were written; a failure
  // between the two is made good on the next call.
  const bool set = git_config_get_string_buf(&value, config.get(), driver_key.c_str()) == 0 &&
                   std::string_view(value.ptr, value.size) == "true";
  git_buf_dispose(&value);
  if (!set) {
    QM_GIT(git_config_set_string(config.get(),
                                 fmt::format("merge.{}.name", kRegeneratedDriver).c_str(),
                                 "a file the app regenerates: keep either side"));
    // "true" here is the shell command: it succeeds without touching the files, and git then takes
    // the current side's version as the merged one.
    QM_GIT(git_config_set_string(config.get(), driver_key.c_str(), "true"));
  }
  std::string block(kAttributesStart);
  for (auto pattern : kRegeneratedPatterns)
    block += fmt::format("{} merge={}\n", pattern, kRegeneratedDriver);
  block += kBlockEnd;
  const fs::path file = repo.root() / ".gitattributes";
  const std::string text = read_or_empty(file);
  if (text.find(block) != std::string::npos) return {};
  return replace_file(file,
                      with_block(outside_of_block(text, kAttributesStartPrefix).first, block));
}

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string pre_rebase_hook_text(const std::string& program) {
  // The command line is shown inside double quotes, where sh still expands
  // $, ` and \: those are escaped, so that no path can run anything.
  std::string shown;
  for (char c : shell_quote(program)) {
    if (c == '$' || c == '`' || c == '\\' || c == '"') shown += '\\';
    shown += c;
  }
  return fmt::format(
      "#!/bin/sh\n{}\necho \"This vault is pulled and pushed by the app, so a rebase here races it.\" >&2\n"
      "echo \"Commit your own files, then run: {} tool vault_sync\" >&2\n"
      "echo \"(It commits, merges and pushes, and says what happened. To rebase anyway: --no-verify.)\" >&2\n"
      "exit 1\n",
      kHookMarker, shown);
}

Status ensure_pre_rebase_hook(const VaultRepo& repo, bool enabled, const std::string& program) {
  git_config* raw = nullptr;
  QM_GIT(git_repository_config(&raw, repo.handle().repo.get()));
  ConfigPtr config(raw);
  fs::path hooks;
  git_buf value = GIT_BUF_INIT;
  if (git_config_get_string_buf(&value, config.get(), "core.hooksPath") == 0) {
    fs::path configured(std::string(value.ptr, value.size));
    // A relative core.hooksPath is taken from the vault root, the folder git runs this hook in.
    hooks = configured.is_absolute() ? configured : repo.root() / configured;
  } else {
    hooks = fs::path(git_repository_path(repo.handle().repo.get())) / "hooks";
  }
  git_buf_dispose(&value);
  const fs::path hook = hooks / "pre-rebase";
  auto current = file_text::read_all(hook);
  if (current) {
    if (current->find(kHookMarker) == std::string::npos) return {};  // someone else's hook
    if (!enabled) {
      std::error_code ec;
      fs::remove(hook, ec);
      if (ec) return fail(Error(fmt::format("cannot remove {}", hook.string()), ec));
      return {};
    }
  } else if (!enabled) {
    return {};
  }
  const std::string text = pre_rebase_hook_text(program);
  // The text contains the program's path, so a daemon that has moved rewrites its hook here, while
  // an unchanged one causes no write.
  if (current && *current == text) return {};
  std::error_code ec;
  fs::create_directories(hooks, ec);
  if (ec) return fail(Error(fmt::format("cannot create {}", hooks.string()), ec));
  // Git skips a hook that is not executable, hence 0755.
  return replace_file(hook, text, 0755);
}

}  // namespace qm::vault_repo

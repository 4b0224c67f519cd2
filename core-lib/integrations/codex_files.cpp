/*
 * Prepares the files Codex reads at its start. trust_project adds a project section to
 * config.toml, and install_skills copies the skills tree and keeps the copy out of git. Both text
 * edits follow the same steps: take the file's lock, read the text, stop if the line is there,
 * else append and replace the whole file. The lock has to come before the read, or a change
 * another process makes in between would be overwritten. Since a line already present ends the
 * edit, repeated calls do not add it twice.
 */
#include "integrations/codex_files.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "integrations/codex_account.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_lock.hpp"
#include "utils/file_text.hpp"

namespace qm::codex_files {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("codex_files");
  return l;
}

constexpr std::string_view kTrustLine = "trust_level = \"trusted\"";
constexpr std::string_view kExcludeLine = "/.agents/";

// Whether some line of the text, trimmed, is `wanted`.
bool has_line(std::string_view text, std::string_view wanted) {
  // The last line is checked even without a line feed at its end: find then gives npos, and substr
  // takes all that is left.
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (unicode::trim_white_space(text.substr(0, end)) == wanted) return true;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return false;
}

// The file's text; a missing file is empty. Other failures, and bytes that
// are not UTF-8, are errors.
Result<std::string> read_text_or_empty(const fs::path& file) {
  auto text = file_text::read_all(file);
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return std::string();
    return fail(Error(fmt::format("could not read {}", file.string()), text.error()));
  }
  if (!unicode::is_valid_utf8(*text)) return fail("{} is not UTF-8 text", file.string());
  return std::move(*text);
}

// Writes a file that other programs read: under its lock file, whole, then
// renamed over it, keeping its mode (0600 when new).
Status replace_file(const fs::path& file, std::string_view text, std::string_view what) {
  // Takes no lock itself: the caller must hold the file's lock from its read until this returns.
  atomic_write::WriteOptions options;
  options.mode = file_lock::mode_to_keep(file);
  return with_context(atomic_write::write_file_atomic(file, text, options), std::string(what));
}

Status add_exclude_line(const fs::path& folder) {
  std::error_code ec;
  // Only a real .git folder counts. Where .git is a file, as in a linked worktree, or a symbolic
  // link, nothing is written and the result is still success.
  if (!fs::is_directory(fs::symlink_status(folder / ".git", ec))) return {};
  const fs::path exclude = folder / ".git" / "info" / "exclude";
  auto lock = QM_TRY(file_lock::FileLock::acquire(exclude));
  const std::string old = QM_TRY(read_text_or_empty(exclude));
  if (has_line(old, kExcludeLine)) return {};
  std::string text = old;
  // Without this, a last line "*.log" lacking its line feed would become "*.log/.agents/", which
  // spoils both patterns.
  if (!text.empty() && !text.ends_with('\n')) text += '\n';
  text += kExcludeLine;
  text += '\n';
  return replace_file(exclude, text, fmt::format("writing {}", exclude.string()));
}

}  // namespace

// Escaping is done in one pass over the input, so backslashes it adds are not escaped again: a"b
// becomes "a\"b" with the outer quotes included.
std::string toml_basic_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

Status trust_project(const fs::path& folder) {
  const auto home = codex_account::codex_home();
  if (!home) return fail("no home directory to find Codex's config in");
  const fs::path config = *home / "config.toml";
  std::error_code ec;
  // Resolving links and ".." gives one key per folder, however it was reached. A path that cannot
  // be resolved is used as given.
  fs::path resolved = fs::canonical(folder, ec);
  if (ec) resolved = folder;
  const std::string key = unicode::path_to_utf8_lossy(resolved);
  const std::string header = fmt::format("[projects.{}]", toml_basic_string(key));

  fs::create_directories(config.parent_path(), ec);
  auto lock = QM_TRY_CTX(file_lock::FileLock::acquire(config), "writing Codex config");
  const std::string old = QM_TRY(read_text_or_empty(config));
  // The header alone decides: a section already there keeps whatever trust_level it has.
  if (has_line(old, header)) return {};
  std::string text = old;
  // A table header needs a line of its own, and a blank line sets it off: "a = 1" without a line
  // feed becomes "a = 1", an empty line, then the header. Adding at the end matters too, because
  // keys that follow a header belong to its table.
  if (!text.empty()) {
    if (!text.ends_with('\n')) text += '\n';
    text += '\n';
  }
  text += fmt::format("{}\n{}\n", header, kTrustLine);
  QM_TRY(replace_file(config, text, "replacing Codex config"));
  logger()->info("codex: trusted {} in {}", key, config.string());
  return {};
}

Status install_skills(const fs::path& folder) {
  const fs::path source = folder / ".claude" / "skills";
  std::error_code ec;
  if (!fs::is_directory(source, ec)) return {};
  fs::create_directories(folder / ".agents", ec);
  if (ec) return fail(Error("creating .agents", ec));
  QM_TRY(copy_dir(source, folder / ".agents" / "skills"));
  // The skills are in place by now, so a failure here costs only the git exclusion and must not
  // fail the call.
  if (auto excluded = add_exclude_line(folder); !excluded)
    logger()->warn("codex: could not add {} to {}: {}", kExcludeLine,
                   (folder / ".git" / "info" / "exclude").string(), excluded.error().display());
  return {};
}

Status copy_dir(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return fail(Error(fmt::format("creating {}", target.string()), ec));
  fs::directory_iterator it(source, ec);
  if (ec) return fail(Error(fmt::format("listing {}", source.string()), ec));
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(Error(fmt::format("listing {}", source.string()), ec));
    const fs::path to = target / it->path().filename();
    std::error_code kind;
    // symlink_status does not follow links, so a link to a folder is not descended into, and a
    // link to a parent cannot make the recursion endless.
    const auto status = it->symlink_status(kind);
    if (kind) return fail(Error(fmt::format("reading {}", it->path().string()), kind));
    if (fs::is_directory(status)) {
      QM_TRY(copy_dir(it->path(), to));
      continue;
    }
    // A code of its own, as is kind above, so that ec speaks for the listing alone.
    std::error_code copied;
    fs::copy_file(it->path(), to, fs::copy_options::overwrite_existing, copied);
    if (copied) return fail(Error(fmt::format("copying {}", it->path().string()), copied));
  }
  // An increment that fails turns the iterator into the end one and leaves the loop like a
  // finished listing; only ec tells the two apart.
  if (ec) return fail(Error(fmt::format("listing {}", source.string()), ec));
  return {};
}

}  // namespace qm::codex_files

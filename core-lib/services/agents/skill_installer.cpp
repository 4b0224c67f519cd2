/*
 * Writes the embedded skills into a vault's ".claude/skills" and refreshes them on later runs.
 * `embedded_skill` collects a skill's files from the program's assets, and `install_skill` puts
 * them on disk with the command name filled in. Ownership hangs on the `source:` line of the
 * installed SKILL.md: `owned_by_daemon` compares it with the skill's own source, and a mismatch
 * leaves the folder as it is. Within one install the order is link check, ownership check,
 * writing, then pruning.
 */
#include "services/agents/skill_installer.hpp"

#include <algorithm>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "utils/atomic_write.hpp"
#include "utils/embedded_assets.hpp"
#include "utils/file_text.hpp"
#include "utils/path_guard.hpp"

namespace qm::skill_installer {
namespace fs = std::filesystem;
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("skill_installer");
  return l;
}

std::string with_cli_name(std::string_view text) {
  return file_text::replace_all(std::string(text), kAppCliPlaceholder, kCommandLineName);
}

// Scripts of a skill are run by agents, so they are written executable.
atomic_write::WriteOptions options_for(std::string_view path) {
  atomic_write::WriteOptions options;
  if (path.starts_with("scripts/")) options.mode = 0755;
  return options;
}

void prune_references(const fs::path& skill_dir, const std::vector<SkillFile>& files) {
  std::error_code ec;
  fs::directory_iterator it(skill_dir / "references", ec);
  // Without a "references" folder there is nothing to prune, and that is not an error.
  if (ec) return;
  for (const auto& entry : it) {
    std::string name = entry.path().filename().string();
    if (name.size() <= 2 || !name.ends_with(".md")) continue;
    // Built with a forward slash so it compares equal to `SkillFile::path`, as in
    // "references/tools.md". Only direct entries of the folder are looked at.
    std::string rel = "references/" + name;
    bool listed =
        std::any_of(files.begin(), files.end(), [&](const SkillFile& f) { return f.path == rel; });
    // One file (or link, or empty folder) at a time: a folder the person
    // keeps there with files in it is never emptied. A failed removal is
    // not an error.
    if (!listed) fs::remove(entry.path(), ec);
  }
}

}  // namespace

std::string cli_name(std::string_view default_name, std::string_view program_file,
                     bool use_program_name) {
  if (!use_program_name) return std::string(default_name);
  // "quillmered.exe" becomes "quillmered"; a name without the suffix stays whole.
  if (program_file.size() > 3 && program_file.ends_with(".exe")) program_file.remove_suffix(4);
  return std::string(program_file);
}

std::optional<std::string> installed_source(std::string_view text) {
  std::size_t body = 0;
  if (text.starts_with("---\n"))
    body = 4;
  else if (text.starts_with("---\r\n"))
    body = 5;
  else
    return std::nullopt;
  // The search starts on the line break that ends the opening line, so an empty block such as
  // "---\n---" is closed at once.
  auto end = text.find("\n---", body - 1);
  if (end == std::string_view::npos) return std::nullopt;
  // Keeps the line break before the closing dashes. In "---\nsource: a\n---" the body starts at 4
  // and `end` is 13, so the front is the 10 characters "source: a\n". For an empty block `end + 1`
  // equals `body` and the length is 0.
  std::string_view front = text.substr(body, end + 1 > body ? end + 1 - body : 0);
  while (!front.empty()) {
    auto nl = front.find('\n');
    std::string_view line = front.substr(0, nl);
    front = nl == std::string_view::npos ? std::string_view{} : front.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with("source:")) continue;
    std::string_view value = ascii::trim(line.substr(7));
    // Double quotes go first, then single ones, then blanks that stood inside them: `" a@ "` gives
    // `a@`.
    value = ascii::trim(ascii::trim(value, "\""), "'");
    value = ascii::trim(value);
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

bool owned_by_daemon(std::string_view skill_md, std::string_view source) {
  auto value = installed_source(skill_md);
  if (!value || source.empty()) return false;
  if (*value == source) return true;
  return source.ends_with('@') && value->starts_with(source);
}

Status install_skill(const fs::path& data_dir, const BuiltinSkill& skill) {
  const fs::path skill_dir = data_dir / ".claude" / "skills" / skill.name;
  const fs::path skill_md = skill_dir / "SKILL.md";

  // Nothing is read, written or pruned through a link that leads out of the
  // vault (".claude/skills" made a link to a folder elsewhere, say).
  std::vector<fs::path> targets{skill_dir, skill_md, skill_dir / "references"};
  for (const auto& file : skill.files)
    targets.push_back(skill_dir / file.path);
  for (const auto& target : targets)
    if (!path_guard::resolve_within(target, data_dir))
      return fail("{} leads out of the vault through a link; the {} skill was not installed",
                  target.string(), skill.name);

  std::error_code ec;
  if (!file_text::is_missing(skill_md)) {
    auto text = file_text::read_all(skill_md);
    // A SKILL.md that exists but cannot be read counts as the person's. Returning success lets the
    // remaining skills install.
    if (!text || !owned_by_daemon(*text, skill.source)) {
      logger()->info("Preserving user-edited {} skill at {} (source line missing or unrecognized)",
                     skill.name, skill_md.string());
      return {};
    }
  }

  fs::create_directories(skill_dir, ec);
  if (ec) return fail(Error(fmt::format("Failed to create .claude/skills/{}/", skill.name), ec));
  QM_TRY_CTX(atomic_write::write_file_atomic(skill_md, with_cli_name(skill.skill_md)),
             "Failed to write {} SKILL.md", skill.name);
  for (const auto& file : skill.files) {
    const fs::path target = skill_dir / file.path;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(Error(target.parent_path().string(), ec));
    QM_TRY_CTX(atomic_write::write_file_atomic(target, with_cli_name(file.content),
                                               options_for(file.path)),
               "Failed to write {} {}", skill.name, file.path);
  }
  // Runs after the last write, so a failed write returns before an old reference is removed.
  prune_references(skill_dir, skill.files);
  logger()->info("Installed/refreshed {} skill at {}", skill.name, skill_md.string());
  return {};
}

BuiltinSkill embedded_skill(std::string_view name, std::string_view source) {
  BuiltinSkill skill{std::string(name), {}, std::string(source), {}};
  const std::string prefix = fmt::format("skills/{}/", name);
  std::vector<std::string_view> names = embedded_assets::names();
  std::sort(names.begin(), names.end());
  for (auto asset : names) {
    // The prefix ends in a slash, so a skill does not pick up files of another whose name merely
    // starts the same.
    if (!asset.starts_with(prefix)) continue;
    std::string rel(asset.substr(prefix.size()));
    std::string content(*embedded_assets::find(asset));
    if (rel == "SKILL.md")
      skill.skill_md = std::move(content);
    else
      skill.files.push_back({std::move(rel), std::move(content)});
  }
  return skill;
}

std::vector<BuiltinSkill> builtin_skills() {
  return {
      embedded_skill("bug-report", "fernhollow/quillmere@0.11.0"),
      embedded_skill("browser-automation", "fernhollow/browser-automation@"),
      embedded_skill("content-studio", "fernhollow/content-studio@"),
      embedded_skill("memory-studio", "fernhollow/quillmere@"),
  };
}

Status install_builtin_skills(const fs::path& data_dir) {
  for (const auto& skill : builtin_skills())
    QM_TRY(install_skill(data_dir, skill));
  return {};
}

}  // namespace qm::skill_installer

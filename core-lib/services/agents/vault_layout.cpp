/*
 * Builds the folder tree of a vault: Registry, Media, and Notes with its starter notes.
 * create_vault makes just the Notes folders that the enabled features use, while
 * scaffold_data_folder lays out a fixed set for a new data folder and adds the reference skill and
 * CLAUDE.md. Both rest on make_dir, which accepts a folder that already exists, and on
 * write_template_if_missing, which keeps a note already there. Steps run in order and nothing is
 * rolled back, so a failure leaves the earlier folders in place for the next run to build on.
 */
#include "services/agents/vault_layout.hpp"

#include "base/log.hpp"
#include "services/agents/agent_files.hpp"
#include "services/agents/skill_installer.hpp"
#include "utils/atomic_write.hpp"
#include "utils/embedded_assets.hpp"
#include "utils/file_text.hpp"

namespace qm::vault_layout {
namespace fs = std::filesystem;
namespace {

// Looked up on the first call and then kept, so no logger is fetched during static initialisation.
std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("vault_layout");
  return l;
}

// Makes missing parents too, and succeeds when the directory already exists. A failed lookup in
// the second check also ends as not_a_directory, because is_directory then answers false.
Status make_dir(const fs::path& path, std::string message) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return fail(Error(std::move(message), ec));
  // create_directories reports no error when the path exists as a file.
  if (!fs::is_directory(path, ec))
    return fail(Error(std::move(message), std::make_error_code(std::errc::not_a_directory)));
  return {};
}

// `rel` may have several levels: "life/days" also makes "life", so no caller has to create that
// first.
Status make_notes_dir(const fs::path& notes, std::string_view rel) {
  return make_dir(notes / rel, fmt::format("Failed to create Notes/{}", rel));
}

// Writes a template from the embedded files when the target is missing.
Status write_template_if_missing(const fs::path& target, std::string_view asset,
                                 std::string_view shown) {
  if (!file_text::is_missing(target)) return {};
  // An asset name that is not embedded gives an empty note, not an error.
  QM_TRY_CTX(atomic_write::write_file_atomic(
                 target, embedded_assets::find(asset).value_or(std::string_view{})),
             "Failed to create {}", shown);
  logger()->info("Created {}", shown);
  return {};
}

Status write_inbox(const fs::path& notes) {
  return write_template_if_missing(notes / "todos" / "inbox.md", "vault/inbox.md",
                                   "todos/inbox.md");
}

Status write_orientation_board(const fs::path& notes) {
  return write_template_if_missing(notes / "orientation-board.md", "vault/orientation-board.md",
                                   "orientation-board.md");
}

Status make_registry_and_media(const fs::path& data_dir) {
  QM_TRY(make_dir(data_dir / "Registry", "Failed to create Registry directory"));
  QM_TRY(make_dir(data_dir / "Media", "Failed to create Media directory"));
  return {};
}

}  // namespace

// symlink_status looks at the link itself, so a link whose target is gone still counts. A missing
// Notes or a failed lookup gives false.
bool notes_is_symlink(const fs::path& data_dir) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(data_dir / "Notes", ec)) && !ec;
}

Status create_notes_folder(const fs::path& notes) {
  for (std::string_view rel :
       {"life/days", "life/weeks", "life/months", "life/years", "life/time-tracking-rollups",
        "time-logs", "todos", "diary", ".obsidian"})
    QM_TRY(make_notes_dir(notes, rel));
  QM_TRY(write_inbox(notes));
  QM_TRY(write_orientation_board(notes));
  logger()->info("Created Notes folder at {}", notes.string());
  return {};
}

// Makes no link: the result is the same plain Notes folder as without mobile sync, plus a warning
// in the log.
Status create_mobile_sync_notes(const fs::path& data_dir) {
  logger()->warn(
      "Mobile sync symlinks not supported on this platform, creating regular Notes folder");
  return create_notes_folder(data_dir / "Notes");
}

// With all four features off, only Registry and Media are made. With time_reporting alone, Notes
// gets .obsidian, life/people, life/places and life/time-tracking-rollups, but no inbox or
// orientation board.
Status create_vault(const fs::path& data_dir, const AppFeatures& features,
                    const std::vector<LifeDomain>& life_domains, bool notes_is_link) {
  QM_TRY(make_registry_and_media(data_dir));
  const bool any = features.capture_time_logs || features.generate_rollups ||
                   features.time_reporting || features.claude_code;
  if (any) {
    const fs::path notes = data_dir / "Notes";
    std::error_code ec;
    if (notes_is_link && !fs::exists(notes, ec)) {
      QM_TRY(create_mobile_sync_notes(data_dir));
    } else if (!fs::exists(fs::symlink_status(notes, ec))) {
      // Reached only when nothing is found under the name Notes, not even a dangling link, since
      // symlink_status does not follow links.
      QM_TRY(make_dir(notes, "Failed to create Notes directory"));
    }
    QM_TRY(make_dir(notes / ".obsidian", "Failed to create Notes/.obsidian"));
    QM_TRY(make_notes_dir(notes, "life/people"));
    QM_TRY(make_notes_dir(notes, "life/places"));
    if (features.generate_rollups) {
      for (std::string_view rel : {"life/days", "life/weeks", "life/months", "life/years"})
        QM_TRY(make_notes_dir(notes, rel));
      QM_TRY(write_orientation_board(notes));
    }
    if (features.time_reporting) QM_TRY(make_notes_dir(notes, "life/time-tracking-rollups"));
    if (features.capture_time_logs) {
      QM_TRY(make_notes_dir(notes, "parsed-time-logs"));
      QM_TRY(make_notes_dir(notes, "time-logs"));
    }
    if (features.claude_code) {
      QM_TRY(make_notes_dir(notes, "diary"));
      QM_TRY(make_notes_dir(notes, "todos"));
      QM_TRY(write_inbox(notes));
      QM_TRY(agent_files::update_agent_files(data_dir, life_domains));
      QM_TRY(skill_installer::install_builtin_skills(data_dir));
    }
  }
  logger()->info(
      "Feature folders ensured at {} (rollups={}, time_logs={}, time_reporting={}, claude_code={})",
      data_dir.string(), features.generate_rollups, features.capture_time_logs,
      features.time_reporting, features.claude_code);
  return {};
}

Status scaffold_data_folder(const fs::path& data_dir, bool mobile_sync) {
  // Made on its own first, so that a bad location is reported as the data directory and not as
  // Registry, which would otherwise create it as a parent.
  QM_TRY(make_dir(data_dir, "Failed to create data directory"));
  QM_TRY(make_registry_and_media(data_dir));
  if (mobile_sync)
    QM_TRY(create_mobile_sync_notes(data_dir));
  else
    QM_TRY(create_notes_folder(data_dir / "Notes"));
  QM_TRY(agent_files::install_reference_skill(data_dir, {}));
  const fs::path claude_md = data_dir / "CLAUDE.md";
  if (file_text::is_missing(claude_md)) {
    QM_TRY(agent_files::create_claude_md_if_missing(data_dir));
  } else {
    logger()->info("Preserving existing CLAUDE.md at {}", claude_md.string());
  }
  logger()->info("Data folder created at {} (mobile_sync={}, brand=quillmere)", data_dir.string(),
                 mobile_sync);
  return {};
}

}  // namespace qm::vault_layout

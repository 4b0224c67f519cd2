/*
 * Puts failed audio and visual work on asset notes back to pending and brings the index into line
 * with them. A bulk run announces itself, borrows the index from the slot, gathers candidate paths
 * from its failed rows, and hands those that exist and lie in the vault to the single-note reset.
 * Rows merely propose candidates: the front matter read during the edit decides, so a stale row
 * costs a refresh and no write. The tallies and per-note errors become the payload of the closing
 * event.
 */
#include "services/media/retry.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <mutex>

#include "base/log.hpp"
#include "models/app_config.hpp"
#include "registry/index.hpp"
#include "registry/queries.hpp"
#include "registry/slot.hpp"
#include "services/media/transcription_workflow.hpp"
#include "utils/app_events.hpp"
#include "utils/config_service.hpp"
#include "utils/note_edit.hpp"
#include "utils/vault_paths.hpp"
#include "utils/vault_walk.hpp"

namespace qm::retry {
namespace fs = std::filesystem;
using note_edit::Decision;
using note_edit::quoted;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("retry");
  return l;
}

// `warning` is a runtime format string and must hold two placeholders, the note and then the
// error. A failed update is logged and not returned, because the note on disk has already been
// dealt with.
void refresh_row(const fs::path& note, const RegistryIndex* index, std::string_view warning) {
  if (!index) return;
  if (auto done = registry::upsert_item(*index, note); !done)
    logger()->warn(fmt::runtime(warning), quoted(note), done.error().display());
}

/// Keeps the items of the active identity; all of them when none is active.
std::vector<std::string> of_current_identity(std::vector<registry::FailedItem> rows) {
  std::vector<std::string> kept;
  auto folder = vault_paths::get_current_identity_folder();
  auto config = config_service::load_config();
  fs::path registry = config ? app_config::registry_dir(*config) : fs::path();
  // The identity is the first component of the active folder, so "x/local/y" keeps the rows whose
  // path belongs to "x".
  std::string identity = folder ? fs::path(*folder).begin()->string() : std::string();
  for (auto& row : rows)
    if (!folder || vault_walk::identity_id_from_path(row.file_path, registry) == identity)
      kept.push_back(std::move(row.file_path));
  return kept;
}

}  // namespace

std::string_view kind_name(RetryKind kind) {
  switch (kind) {
    case RetryKind::Audio:
      return "Audio";
    case RetryKind::Visual:
      return "Visual";
    case RetryKind::All:
      break;
  }
  return "All";
}

Result<bool> retry_asset(const fs::path& note, const RegistryIndex* index) {
  auto written =
      QM_TRY(note_edit::edit_asset_note(note, [](AssetFrontmatter& fm, auto) -> Result<Decision> {
        // Both statuses are checked in one edit, so a note that failed twice is written once. A
        // status other than Failed is left as it is.
        bool reset = false;
        if (fm.audio_status == AudioStatus::Failed) {
          fm.audio_status = AudioStatus::Pending;
          fm.transcription_error.reset();
          reset = true;
        }
        if (fm.visual_status == VisualStatus::Failed) {
          fm.visual_status = VisualStatus::Pending;
          fm.caption_error.reset();
          reset = true;
        }
        if (!reset) return Decision::Keep;
        // Reached once something was reset: the overall status, error and lock still describe the
        // failed attempt, so they are cleared along with it.
        fm.status = AssetStatus::Pending;
        fm.error.reset();
        fm.lock.reset();
        return Decision::Write;
      }));
  // Runs even when the note was kept. The index may still list it as failed, and refreshing the
  // row stops the next bulk run from picking it up again.
  refresh_row(note, index,
              written ? "retry: wrote {} but index update failed: {}"
                      : "retry: reconcile update_item failed for {}: {}");
  return written;
}

Result<std::vector<std::string>> failed_paths(RetryKind kind, const RegistryIndex& index) {
  std::vector<std::string> paths;
  if (kind != RetryKind::Visual)
    for (auto& p : of_current_identity(QM_TRY(registry::failed_audio_items(index))))
      paths.push_back(std::move(p));
  if (kind != RetryKind::Audio)
    for (auto& p : of_current_identity(QM_TRY(registry::failed_visual_items(index))))
      paths.push_back(std::move(p));
  // For All, a note whose audio and visual work both failed comes from both queries. Sorting puts
  // the two equal paths side by side, which `unique` needs to drop one.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

Result<RetrySummary> retry_all(RetryKind kind, const RegistryIndex& index) {
  auto targets = QM_TRY(failed_paths(kind, index));
  logger()->info("retry_all: kind={} targets={} (scanning index)", kind_name(kind), targets.size());
  RetrySummary summary;
  for (const auto& target : targets) {
    std::error_code ec;
    (void)fs::status(target, ec);
    // `status` sets the error code for a missing file too, so a row whose note is gone counts as
    // skipped and not as an error.
    if (ec) {
      ++summary.skipped;
      continue;
    }
    // A row whose note lies outside the vault (a link out of it) is never written.
    auto inside = transcription_workflow::check_note_in_vault(target);
    // A refusal is turned into a failed reset, so it takes the same logging and `errors` path as a
    // failed edit and the loop goes on.
    auto reset = inside ? retry_asset(target, &index) : Result<bool>(fail(inside.error()));
    if (!reset) {
      logger()->warn("retry: failed to reset {}: {}", note_edit::quoted(fs::path(target)),
                     reset.error().display());
      summary.errors.push_back(fmt::format("{}: {}", target, reset.error().message()));
    } else if (*reset) {
      ++summary.reset;
    } else {
      ++summary.reconciled;
    }
  }
  return summary;
}

namespace {

void run_bulk_retry_on(RetryKind kind, const RegistryIndex* index, EventEmitter& events) {
  if (!index) {
    events.emit("retry-all-error", {{"error", "Registry index unavailable"}});
    return;
  }
  // An error here means the failed rows could not be listed. Trouble with single notes arrives
  // inside the summary and still ends in "retry-all-complete".
  auto summary = retry_all(kind, *index);
  if (!summary) {
    events.emit("retry-all-error", {{"error", summary.error().message()}});
    return;
  }
  events.emit("retry-all-complete", {{"kind", kind_name(kind)},
                                     {"reset", summary->reset},
                                     {"reconciled", summary->reconciled},
                                     {"already_pending", summary->already_pending},
                                     {"skipped", summary->skipped},
                                     {"errors", summary->errors}});
  events.emit("registry-updated", nlohmann::json::object());
}

}  // namespace

void run_bulk_retry(RetryKind kind, RegistrySlot& registry, EventEmitter& events) {
  // Sent before the index is asked for, so a listener sees the start even when the run then ends
  // with an unavailable index.
  events.emit("retry-all-started", {{"kind", kind_name(kind)}});
  registry.with_index([&](const RegistryIndex* index) { run_bulk_retry_on(kind, index, events); });
}

}  // namespace qm::retry

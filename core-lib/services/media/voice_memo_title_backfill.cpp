/*
 * Fills in missing titles of voice memo notes from a lookup that the caller can replace. It first
 * collects the voice folders one level below the registry, then their notes, and then passes each
 * note through an edit that either keeps or rewrites it. Having no folders or no notes is a normal
 * end with a message, while an unreadable registry is a failure. A note that cannot be rewritten
 * is counted and logged, and the run goes on.
 */
#include "services/media/voice_memo_title_backfill.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "registry/index.hpp"
#include "services/media/migration_progress.hpp"
#include "utils/app_events.hpp"
#include "utils/note_edit.hpp"

namespace qm::voice_memo_title_backfill {
namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("voice_memo_title_backfill");
  return l;
}

constexpr std::uint64_t kProgressEvery = 250;

constexpr migration_progress::ProgressEvent kProgress{"voice-memo-title-backfill-progress",
                                                      {"scanned", "total", "updated"}};

void emit_progress(EventEmitter& events, std::uint64_t scanned, std::uint64_t total,
                   std::uint64_t updated, const std::string& message, bool done) {
  migration_progress::emit(events, kProgress, {scanned, total, updated}, message, done);
}

Result<std::string> run(const fs::path& registry, EventEmitter& events, TitleLookup lookup) {
  emit_progress(events, 0, 0, 0, "Locating voice memo folders...", false);
  std::error_code ec;
  // Opening with an error code turns a missing or unreadable registry into a reported failure
  // instead of an exception.
  fs::directory_iterator entries(registry, ec);
  if (ec) {
    auto message =
        fmt::format("Registry path unreadable ({}): {}", registry.string(), ec.message());
    emit_progress(events, 0, 0, 0, message, true);
    return fail(message);
  }
  std::vector<fs::path> folders;
  for (const auto& entry : entries) {
    auto voice = entry.path() / "cloud" / "icloud" / "voice";
    // With an error code this answers false for a path that is absent or cannot be examined, so
    // registry entries without such a folder are passed over.
    if (fs::is_directory(voice, ec)) folders.push_back(voice);
  }
  if (folders.empty()) {
    std::string message = "No voice memo directories found under Registry/*/cloud/icloud/voice";
    emit_progress(events, 0, 0, 0, message, true);
    return message;
  }
  std::vector<fs::path> notes;
  for (const auto& folder : folders) {
    // What cannot be read is named in a warning by the walk; the rest is kept.
    auto found = registry::collect_note_files(folder, registry);
    notes.insert(notes.end(), found.begin(), found.end());
  }
  if (notes.empty()) {
    std::string message = "Voice memo directories exist but contain no markdowns";
    emit_progress(events, 0, 0, 0, message, true);
    return message;
  }
  const std::uint64_t total = notes.size();
  std::uint64_t scanned = 0, updated = 0, errors = 0;
  emit_progress(events, 0, total, 0,
                fmt::format("Scanning {} voice memo markdowns for missing titles...", total),
                false);
  for (const auto& note : notes) {
    ++scanned;
    auto written = note_edit::edit_asset_note(note, [lookup](AssetFrontmatter& fm, auto) {
      // Any title already present is respected, even an empty one, so a second run does not
      // overwrite the first. Without a source_file there is nothing to look up.
      if (fm.title || !fm.source_file)
        return Result<note_edit::Decision>(note_edit::Decision::Keep);
      // A lookup without an answer also ends in Keep, so the note stays eligible for a later run.
      auto title = lookup(*fm.source_file);
      if (!title) return Result<note_edit::Decision>(note_edit::Decision::Keep);
      fm.title = *title;
      return Result<note_edit::Decision>(note_edit::Decision::Write);
    });
    // There are three outcomes: an error, a written note, and a note left as it was. The last
    // raises only the scanned count, so updated and errors need not add up to scanned.
    if (!written) {
      ++errors;
      logger()->warn("Voice memo title backfill: rewrite failed for {}: {}", note.string(),
                     written.error().display());
    } else if (*written) {
      ++updated;
    }
    // With 600 notes, interim reports come at 250 and 500, and the closing event gives the final
    // figures.
    if (scanned % kProgressEvery == 0)
      emit_progress(events, scanned, total, updated,
                    fmt::format("Scanned {}/{}, updated {}...", scanned, total, updated), false);
  }
  auto message = fmt::format(
      "Voice memo title backfill complete: scanned {}, updated {}, errors {}. Re-index to refresh the registry.",
      scanned, updated, errors);
  emit_progress(events, scanned, total, updated, message, true);
  return message;
}

}  // namespace

// As the default lookup this makes every edit a Keep, so updated stays 0 unless the caller passes
// another function.
std::optional<std::string> recording_title(std::string_view) {
  return std::nullopt;
}

Result<std::string> run_voice_memo_title_backfill(const fs::path& registry, EventEmitter& events,
                                                  TitleLookup lookup) {
  return migration_progress::log_outcome(*logger(), "voice_memo title backfill",
                                         run(registry, events, lookup));
}

}  // namespace qm::voice_memo_title_backfill

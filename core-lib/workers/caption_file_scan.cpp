/*
 * Finds pending notes in stages: it gathers the folders, lists their .md files, reads each note's
 * front matter to filter it, and sorts what is left. Each stage passes over what it cannot read
 * and goes on, so one bad folder or note costs only itself. The capture time serves as a sort key
 * in text form and is dropped once the order is set.
 */
#include "workers/caption_file_scan.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.hpp"
#include "utils/blocking.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "utils/note_lock.hpp"
#include "utils/vault_paths.hpp"
#include "utils/vault_walk.hpp"

namespace qm::caption_file_scan {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("caption_file_scan");
  return l;
}

// Compares whole path components, split at either slash: "/v/media/a.md" matches, "/v/media2/a.md"
// does not.
bool has_media_component(const fs::path& path) {
  std::string_view text = path.native();
  while (!text.empty()) {
    auto cut = text.find_first_of("/\\");
    if (text.substr(0, cut) == "media") return true;
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + 1);
  }
  return false;
}

}  // namespace

bool pending_order(const PendingEntry& a, const PendingEntry& b) {
  const bool a_media = has_media_component(a.path);
  const bool b_media = has_media_component(b.path);
  if (a_media != b_media) return a_media;
  // Timestamps of one ISO format sort as text in time order, so the greater key is the newer note:
  // "2024-05-01..." comes before "2023-12-31...".
  return a.sort_key > b.sort_key;
}

std::vector<PendingVisualAsset> scan_pending_visual_files(const fs::path& registry) {
  auto folders = vault_paths::photo_dirs_for_processing(registry);
  auto media = vault_paths::media_dirs_for_processing(registry);
  folders.insert(folders.end(), media.begin(), media.end());
  if (folders.empty()) {
    logger()->warn("No photo/media directories found for current account in registry: {}",
                   registry.string());
    return {};
  }
  std::vector<std::string> names;
  for (const auto& folder : folders)
    names.push_back(folder.string());
  logger()->debug("VLM scanning {} photo/media directories (current account only): [{}]",
                  folders.size(), fmt::join(names, ", "));

  std::vector<fs::path> notes;
  for (const auto& folder : folders) {
    std::error_code ec;
    if (!fs::exists(folder, ec)) continue;
    auto listed =
        blocking::await_blocking_task([folder, registry]() -> Result<std::vector<fs::path>> {
          std::vector<fs::path> out;
          std::vector<vault_walk::Skipped> skipped;
          vault_walk::collect_md_files(folder, registry, out, skipped);
          return out;
        });
    if (!listed) {
      logger()->warn("Failed to scan {}: {}", folder.string(), listed.error().display());
      continue;
    }
    notes.insert(notes.end(), listed->begin(), listed->end());
  }

  std::size_t parse_errors = 0, locked = 0;
  std::vector<PendingEntry> entries;
  for (const auto& note : notes) {
    auto text = file_text::read_all(note);
    if (!text) {
      logger()->warn("Failed to read asset {}: {}", note.string(), text.error().message());
      continue;
    }
    auto fm = frontmatter::parse_asset_note(*text);
    if (!fm) {
      logger()->warn("Failed to parse frontmatter in {}: {}", note.string(), fm.error().display());
      ++parse_errors;
      continue;
    }
    // A note without any visual status differs from Pending too and is passed over.
    if (fm->visual_status != VisualStatus::Pending) continue;
    // A stale lock does not hold a note back; only a lock still in force does.
    if (fm->lock && !note_lock::is_lock_stale(*fm)) {
      ++locked;
      continue;
    }
    // A note with neither date gets the 1970 key and so sorts behind the dated notes of its group.
    entries.push_back(
        {note, fm->captured_at.value_or(fm->md_created_at.value_or("1970-01-01T00:00:00Z"))});
  }
  // The stable sort keeps notes with equal keys in the order the folders were listed and walked.
  std::stable_sort(entries.begin(), entries.end(), pending_order);
  logger()->debug(
      "VLM scan complete: {} .md files scanned, {} parse errors, {} locked, found {} pending assets",
      notes.size(), parse_errors, locked, entries.size());
  std::vector<PendingVisualAsset> out;
  out.reserve(entries.size());
  for (auto& entry : entries)
    out.push_back({std::move(entry.path), std::nullopt});
  return out;
}

}  // namespace qm::caption_file_scan

#pragma once
// Story photo swap: the story notes of the life tree (month, week, year, day,
// event, decade and period notes, and "eras.md") show photos by photo
// identifier, in image links and in their "photos" list. A photo deleted
// from the photo library, whose asset note says so and which has no copy
// left, is replaced by another photo of the same moment (same local day,
// within an hour, near the same place, same identity), or taken out of the
// note when none fits. Notes the person edited, and notes with uncommitted
// changes in the vault's repository, are left alone; a note is replaced only
// by renaming a completely written temporary file over it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "registry/read_only.hpp"

namespace qm::story_photo_swap {

/// One deleted photo of one note: what took its place, if anything.
struct PhotoSwap {
  std::filesystem::path note;
  std::string photo_uuid;
  std::optional<std::string> replacement;
  friend bool operator==(const PhotoSwap&, const PhotoSwap&) = default;
};

/// A photo's registry row as the choice reads it.
using registry::PhotoRow;

/// A note's new text and what changed in it.
struct SwappedNote {
  std::string text;
  std::vector<PhotoSwap> swaps;
};

/// Sweeps the story notes below `notes_dir`/life and rewrites those that
/// show deleted photos; answers the swaps of the notes written. Never fails:
/// what cannot be read is passed over, what cannot be written is logged.
std::vector<PhotoSwap> sweep_story_notes(const std::filesystem::path& vault_root,
                                         const std::filesystem::path& notes_dir,
                                         const registry::ReadOnlyIndex& index);

/// The new text of one note, or none when nothing in it changes. Writes nothing.
std::optional<SwappedNote> swap_note(const registry::ReadOnlyIndex& index,
                                     const std::filesystem::path& note, std::string_view text);

/// How the write of a swapped note ended.
enum class Written { Yes, Failed, ChangedMeanwhile };
/// Writes a swapped note through "md.tmp" beside it and a rename, holding
/// the note's lock, unless the note changed since it was read (`read_at`):
/// a concurrent edit is never lost.
Written write_swapped_note(const std::filesystem::path& note, const std::string& text,
                           std::filesystem::file_time_type read_at);
/// Opens the index at `registry_db` read-only, on a connection of its own,
/// and sweeps; answers the number of swaps (0 when the index does not open).
/// The daemon's reconciler sweeps through its own index instead.
std::uint64_t swap_deleted_story_photos(const std::filesystem::path& registry_db,
                                        const std::filesystem::path& vault_root,
                                        const std::filesystem::path& notes_dir);

/// The photo identifiers a note shows: its "photos" list and its
/// "](photo:ID" links.
std::set<std::string> referenced_photos(std::string_view text);

/// The candidate that best takes the deleted photo's place: nearest in time,
/// then near before far, then favourites, then the smaller identifier.
std::optional<std::string> choose_replacement(const PhotoRow& deleted,
                                              const std::vector<PhotoRow>& candidates,
                                              const std::set<std::string>& used);

/// The note with the deleted photo replaced by `replacement` or taken out.
std::string rewrite_note(std::string_view text, std::string_view deleted,
                         const std::optional<std::string>& replacement);

}  // namespace qm::story_photo_swap

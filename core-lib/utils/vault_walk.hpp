#pragma once
// How the index, the migrations and the timeline find vault notes: folders
// named "photos", "voice" or "media" a few levels below a root, every
// Markdown note below them, and a note's item type from its path.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace qm::vault_walk {

/// The folder at the vault root that holds the other machine's copy of a
/// note both machines changed (vault sync). Its copies are not the vault's
/// notes: no walk below enters a folder of this name, and nothing in it is
/// indexed.
inline constexpr std::string_view kSyncConflictsFolder = "Sync conflicts";

/// Whether a vault-relative path ("/" between its parts) lies in the sync
/// conflicts folder.
bool is_sync_conflict_copy(std::string_view relative);

/// "photo", "video" or "voice_memo" from the path and the note's media type.
std::string_view item_type_for_path(std::string_view path,
                                    const std::optional<std::string>& media_type);

/// Appends folders named `name` below `dir` (at most six levels down; never
/// inside a match, an "_unmapped" folder or the sync conflicts folder).
/// Never fails.
void find_named_dirs(const std::filesystem::path& dir, std::string_view name,
                     std::vector<std::filesystem::path>& out, int depth = 0);

std::vector<std::filesystem::path> media_dirs(const std::filesystem::path& root);
std::vector<std::filesystem::path> photos_dirs(const std::filesystem::path& root);
std::vector<std::filesystem::path> voice_dirs(const std::filesystem::path& root);

/// Something a walk left out, and why ("cannot be listed: Permission
/// denied", "not a regular file", "leads outside the vault").
struct Skipped {
  std::filesystem::path path;
  std::string reason;
};

/// Appends every regular "md" file below `dir`, in listing order, depth
/// first, leaving out the sync conflicts folder. Links are followed only where they lead to a place inside
/// `within` (the folder the notes belong to; a link back to a folder being
/// walked is not entered twice). A folder that cannot be listed, a note that
/// is not a regular file and a link that leads out of `within` are left out
/// and named in `skipped`; everything else is still collected.
void collect_md_files(const std::filesystem::path& dir, const std::filesystem::path& within,
                      std::vector<std::filesystem::path>& out, std::vector<Skipped>& skipped);

/// The same, handing each note to `note` as it is found instead of
/// keeping a list (a walk of a large vault holds no path of it).
using NoteVisitor = std::function<void(const std::string& path)>;
void visit_md_files(const std::filesystem::path& dir, const std::filesystem::path& within,
                    const NoteVisitor& note, std::vector<Skipped>& skipped);

/// Whether `path`, with every link resolved, lies inside `within` (itself
/// resolved) or is it. False when either cannot be resolved.
bool resolves_inside(const std::filesystem::path& path, const std::filesystem::path& within);

/// The identity folder a note lies in: the first component below the
/// registry folder, unless empty or hidden.
std::optional<std::string> identity_id_from_path(const std::filesystem::path& note,
                                                 const std::filesystem::path& registry_dir);

/// The file's modification time in whole seconds since the epoch; 0 when it
/// cannot be read or lies before 1970.
int64_t mtime_secs(const std::filesystem::path& p);
int64_t mtime_secs(const std::string& path);

}  // namespace qm::vault_walk

#pragma once
// Whether a path stays inside a folder: the canonical text of an absolute
// path, so that two spellings of one place compare equal and a ".." that
// climbs out of a folder shows, and the component-wise containment test,
// both pure text (no file system access, no links followed); and the test of
// a path from outside against the folder it belongs to, links followed.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm::path_guard {

enum class PathStyle { Posix, Windows };

/// The canonical form of an absolute path of the given style, or none when
/// the text is not one. Windows style: backslashes become slashes, a drive
/// ("C:") or share ("//") root, lower case throughout. ".." never climbs
/// above the root.
std::optional<std::string> normalize_path(std::string_view text, PathStyle style);

/// Whether `path` is `root` or lies below it, compared component by component
/// as written: nothing is resolved, so callers pass real or normalised paths.
/// A trailing separator of `root` does not count.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& root);

/// Whether a path text from outside holds a NUL character: the system would
/// end the path there, so such a text names another file than it shows.
bool holds_nul(std::string_view text);

/// `path` made absolute with the links of its existing part followed (what
/// does not exist yet is kept as written), when that lies inside `root`
/// (itself resolved, and existing). None when it leads out of `root`, holds a
/// NUL, or cannot be resolved, and when a folder on its way is a link that
/// leads nowhere (creating the folder would create the link's target,
/// wherever it points). A last part that is such a link is kept as it is: a
/// removal or a replacing write changes the link, not a file elsewhere.
std::optional<std::filesystem::path> resolve_within(const std::filesystem::path& path,
                                                    const std::filesystem::path& root);

}  // namespace qm::path_guard

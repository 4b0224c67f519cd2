#pragma once
// Whether a path stays inside a folder: the canonical text of an absolute
// path, so that two spellings of one place compare equal and a ".." that
// climbs out of a folder shows, and the component-wise containment test.
// Pure text: no file system access, no links followed.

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

}  // namespace qm::path_guard

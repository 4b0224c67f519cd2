#pragma once
// Writing a brief into a studio's queue: the studio's round reads its
// open briefs and marks each done with what it made.

#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "services/studios.hpp"

namespace qm::studio_briefs {

/// "<date>-<title as a slug, at most 60 characters>.md" ("brief" for a
/// title without letters or digits).
std::string brief_file_name(std::string_view created, std::string_view title);

/// Writes the brief as a new note in the studio's queue/ folder (the date
/// is the brief's `created`) and answers its vault-relative path
/// "<studios folder>/<studio>/queue/<file>". A name already taken gets
/// " 2", " 3", … added to the title. Errors: "{} has no studios.", "`{}` is
/// not a studio name", "There is no studio `{}`. This vault's studios: {}.",
/// "There is no studio `{}`, and this vault has none yet. …", "A brief needs
/// a `title` and its `brief` (…)", "There is no map `{}` ({}/{}/map.md).",
/// "Could not create {}: {}", "Could not write the brief: {}".
Result<std::string> write_studio_brief(const std::filesystem::path& vault, const studios::StudioBrief& brief);

}  // namespace qm::studio_briefs

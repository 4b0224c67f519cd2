#pragma once
// The entity notes of the active identity as the desktop application and the
// agents read and correct them: the path of a note by its type folder and
// slug, one editable front-matter field, and the note's body. Errors are the
// texts the callers answer with.

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace qm::entities {

/// The type folders, in the order of the refusal text.
inline constexpr std::string_view kEntityTypes[] = {"people",  "places", "groups", "devices",
                                                    "sources", "events", "eras",   "narratives"};

/// The existing note "{Registry}/{active identity}/{type}/{slug}.md". Errors:
/// "Invalid entity type '{}'. Must be one of: [...]", "Invalid slug" (a slug
/// that is not one plain file name, or holds ".."), the configuration's
/// load error, "No active identity configured", "Entity file not found:
/// {type}/{slug}.md", and "Entity file is outside its folder: {type}/{slug}.md"
/// for a link that leads out of the identity's type folder.
Result<std::filesystem::path> entity_note_path(std::string_view entity_type, std::string_view slug);

/// Sets (or, with an empty value, removes) one editable front-matter key:
/// "relationship_to_user", "is_me", "aliases", "groups", "group_type",
/// "primary_owner". The body is kept byte for byte. Other fields: "Field '{}'
/// is not editable. Allowed fields: [...]".
Status update_entity_field(std::string_view entity_type, std::string_view slug,
                           std::string_view field, std::string_view value);

/// Replaces the note's body (trimmed) and keeps its front matter byte for byte.
Status replace_entity_note_body(std::string_view entity_type, std::string_view slug,
                                std::string_view body);

}  // namespace qm::entities

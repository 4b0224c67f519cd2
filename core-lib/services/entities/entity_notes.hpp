#pragma once
// Entity note files: which file a slug uses in an entity folder, the text of
// a note made from its front-matter record, and the one way entity
// generation writes a note. A write holds the note's lock, reads the note
// again, keeps the front-matter keys the record does not own (a key added by
// hand or by an agent), writes through a temporary file and a rename, and
// leaves a note alone when its text would not change.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.hpp"
#include "codec/record_yaml.hpp"
#include "utils/frontmatter.hpp"
#include "utils/frontmatter_keys.hpp"

namespace qm::entity_notes {

/// The file for `slug` in `folder`: "{slug}.md" when it is free or already
/// holds this slug's note (its front matter says `slug: {slug}`), else the
/// first "{slug}-{n}.md" (n from 2 to 99) that is; the base file when all
/// are taken. Only looks.
std::filesystem::path entity_note_path_for_slug(const std::filesystem::path& folder,
                                                std::string_view slug);

/// "---\n", the record's YAML, "---\n", then an empty line, the trimmed body
/// and a line break when the body is not blank.
template <class T>
std::string render_entity_note(const T& record, std::string_view body) {
  return frontmatter::render_note(codec::to_yaml(record), body);
}

enum class Written { Created, Updated, Unchanged };

/// Writes `text` to `note` (see the top of this file). Errors name the note.
Result<Written> write_entity_note(const std::filesystem::path& note, std::string text,
                                  std::span<const std::string_view> owned);

/// Builds a note's new text from its current text (none while the note does
/// not exist); none leaves the note as it is.
using NoteBuilder =
    std::function<Result<std::optional<std::string>>(const std::optional<std::string>& current)>;

/// Like write_entity_note for a note whose new text depends on the old
/// (a refresh that keeps values a person set): `build` runs under the
/// note's lock on the text as read, and again when the note changed before
/// the write. Answers Unchanged when `build` keeps the note.
Result<Written> rewrite_entity_note(const std::filesystem::path& note,
                                    std::span<const std::string_view> owned,
                                    const NoteBuilder& build);

}  // namespace qm::entity_notes

/*
 * Chooses the file name for an entity's note and writes the note so that front-matter keys outside
 * the owned set survive. write_entity_note is a thin layer over rewrite_entity_note, which gives
 * note_edit a callback that turns the current text into the wanted text, or into none when nothing
 * has to be written. Choosing a path and writing are separate calls, so a caller gets the path
 * first and passes it on.
 */
#include "services/entities/entity_notes.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "codec/yaml.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "utils/note_edit.hpp"

namespace qm::entity_notes {
namespace fs = std::filesystem;

namespace {

// An unreadable file, front matter that is not a mapping, or a missing slug key gives false, so
// such a file counts as taken. The first slug key decides.
bool belongs_to_slug(const fs::path& file, std::string_view slug) {
  auto text = file_text::read_all(file);
  if (!text) return false;
  auto fm = frontmatter::parse_frontmatter_node(*text);
  if (!fm || fm->kind != codec::yaml::NodeKind::Mapping) return false;
  for (const auto& entry : fm->entries)
    if (entry.key.text == "slug") {
      auto value = frontmatter::string_value(&entry.value);
      return value && *value == slug;
    }
  return false;
}

bool path_exists(const fs::path& file) {
  // symlink_status does not follow links, so a dangling link also counts as taken.
  std::error_code ec;
  return fs::symlink_status(file, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

fs::path entity_note_path_for_slug(const fs::path& folder, std::string_view slug) {
  fs::path base = folder / fmt::format("{}.md", slug);
  if (!path_exists(base) || belongs_to_slug(base, slug)) return base;
  for (int n = 2; n <= 99; ++n) {
    fs::path numbered = folder / fmt::format("{}-{}.md", slug, n);
    if (!path_exists(numbered) || belongs_to_slug(numbered, slug)) return numbered;
  }
  return base;
}

Result<Written> write_entity_note(const fs::path& note, std::string text,
                                  std::span<const std::string_view> owned) {
  return rewrite_entity_note(note, owned, [&](const std::optional<std::string>&) {
    // Copied rather than moved, because the builder can run more than once.
    return Result<std::optional<std::string>>(text);
  });
}

Result<Written> rewrite_entity_note(const fs::path& note, std::span<const std::string_view> owned,
                                    const NoteBuilder& build) {
  bool existed = false;
  const bool written = QM_TRY(note_edit::rewrite_note_text(
      note, [&](const std::optional<std::string>& current) -> Result<std::optional<std::string>> {
        // Set on each run of the callback, so the answer reflects the last text read.
        existed = current.has_value();
        auto text = QM_TRY(build(current));
        if (!text) return std::nullopt;
        if (!current) return text;
        // The usual refresh: the note is just what would be written. (Its
        // keys are then all owned, so there is nothing to keep.)
        if (*text == *current) return std::nullopt;
        std::string wanted = frontmatter_keys::keep_unowned_keys(*current, std::move(*text), owned);
        // Putting the unowned keys back can restore the current text exactly, hence a second
        // comparison.
        if (wanted == *current) return std::nullopt;
        return wanted;
      }));
  if (!written) return Written::Unchanged;
  return existed ? Written::Updated : Written::Created;
}

}  // namespace qm::entity_notes

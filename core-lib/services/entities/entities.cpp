/*
 * Finds entity notes on disk and corrects them. Both editing calls go through entity_note_path,
 * which checks the type, the slug and the active identity and resolves links before it hands out a
 * path. They then lock the note, read and split it under that lock, and write the whole file back
 * atomically. A field edit writes the front matter anew from its parsed tree and keeps the body,
 * while a body edit keeps the front matter text. A person's relationship is also passed on to the
 * life map.
 */
#include "services/entities/entities.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "codec/yaml.hpp"
#include "models/app_config.hpp"
#include "records/record_checks.hpp"
#include "services/life/life_map.hpp"
#include "utils/atomic_write.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "utils/note_edit.hpp"
#include "utils/path_guard.hpp"

namespace qm::entities {
namespace fs = std::filesystem;
namespace yaml = codec::yaml;

namespace {

constexpr std::string_view kEditableFields[] = {"relationship_to_user", "is_me",      "aliases",
                                                "groups",               "group_type", "primary_owner"};

template <std::size_t N>
std::string quoted_list(const std::string_view (&names)[N]) {
  std::string out = "[";
  for (std::size_t i = 0; i < N; ++i) out += fmt::format("{}\"{}\"", i ? ", " : "", names[i]);
  return out + "]";
}

bool holds(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

yaml::Node string_node(std::string_view text) {
  yaml::Node n;
  n.text = std::string(text);
  n.style = yaml::ScalarStyle::DoubleQuoted;  // a string, whatever it reads like
  return n;
}

// Shapes the text for its key: is_me becomes a plain boolean, true only for exactly "true" (so
// "True" gives false), aliases and groups become lists, and the other fields stay strings.
yaml::Node field_value(std::string_view field, std::string_view value) {
  if (field == "is_me") {
    yaml::Node n;
    n.text = value == "true" ? "true" : "false";
    return n;
  }
  if (field == "aliases" || field == "groups") {
    yaml::Node list;
    list.kind = yaml::NodeKind::Sequence;
    std::string_view rest = value;
    // Splits at commas, trims the pieces and drops blank ones: "Ann, , Bob" gives Ann and Bob. The
    // last piece has no comma after it, so it is stored before the loop ends.
    while (true) {
      auto comma = rest.find(',');
      auto piece = unicode::trim_white_space(rest.substr(0, comma));
      if (!piece.empty()) list.items.push_back(string_node(piece));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    return list;
  }
  return string_node(value);
}

struct NoteText {
  std::string text;
  frontmatter::NoteParts parts;
};

Result<NoteText> read_note(const fs::path& note) {
  auto text = file_text::read_all(note);
  if (!text) return fail(fmt::format("Failed to read entity file: {}", text.error().message()));
  auto parts = frontmatter::split(*text);
  if (!parts) return fail(fmt::format("Failed to parse frontmatter: {}", parts.error().display()));
  return NoteText{std::move(*text), std::move(*parts)};
}

Status write_note(const fs::path& note, std::string_view text) {
  if (auto written = atomic_write::write_file_atomic(note, text); !written)
    return fail(fmt::format("Failed to write entity file: {}", written.error().display()));
  return {};
}

}  // namespace

Result<fs::path> entity_note_path(std::string_view entity_type, std::string_view slug) {
  if (!holds(kEntityTypes, entity_type))
    return fail(fmt::format("Invalid entity type '{}'. Must be one of: {}", entity_type,
                            quoted_list(kEntityTypes)));
  // One plain file name: no separator, NUL, "." or "..", and no ".." inside.
  if (!record_checks::is_plain_file_name(slug) || slug.find("..") != std::string_view::npos)
    return fail("Invalid slug");
  auto config = config_service::load_config();
  if (!config) return fail(config.error().display());
  const auto& identity = config->active_identity_id;
  if (!identity || identity->empty()) return fail("No active identity configured");
  if (!record_checks::is_plain_file_name(*identity))
    return fail(fmt::format("Invalid active identity id '{}'", *identity));
  const fs::path registry = app_config::registry_dir(*config);
  const fs::path folder = registry / *identity / fs::path(entity_type);
  const fs::path note = folder / fmt::format("{}.md", slug);
  std::error_code ec;
  // symlink_status looks at the link itself, so a link to a missing target counts as found here
  // and is refused below, where canonical sets ec.
  if (fs::symlink_status(note, ec).type() == fs::file_type::not_found || ec)
    return fail(fmt::format("Entity file not found: {}/{}.md", entity_type, slug));
  // Links are followed, but only to a note inside the identity's own folder.
  auto real_folder = path_guard::resolve_within(folder, registry / *identity);
  auto real_note = real_folder ? path_guard::resolve_within(fs::canonical(note, ec), *real_folder)
                               : std::nullopt;
  // The name check also refuses a type folder that links to another one of the same identity, such
  // as people leading to places.
  if (!real_note || ec || real_folder->filename() != fs::path(entity_type))
    return fail(fmt::format("Entity file is outside its folder: {}/{}.md", entity_type, slug));
  return *real_note;
}

Status update_entity_field(std::string_view entity_type, std::string_view slug,
                           std::string_view field, std::string_view value) {
  if (!holds(kEditableFields, field))
    return fail(fmt::format("Field '{}' is not editable. Allowed fields: {}", field,
                            quoted_list(kEditableFields)));
  // A person's relationship also reaches their party file on the life map,
  // even where no person note exists.
  const bool to_life_map = entity_type == "people" && field == "relationship_to_user" &&
                           !unicode::trim_white_space(value).empty();
  auto located = entity_note_path(entity_type, slug);
  if (!located) {
    const std::string why = located.error().display();
    // The cases are told apart by how the error text begins, so rewording the messages in
    // entity_note_path changes this branch. A bad type, slug or identity id, or a link leading
    // outside, ends the call; a missing note still lets the relationship reach the life map.
    if (!to_life_map || why.starts_with("Invalid") || why.starts_with("Entity file is outside"))
      return fail(std::move(located.error()));
    auto config = config_service::load_config();
    if (!config) return fail(config.error().display());
    // No name is passed because there is no note to take it from. When this gives false, the
    // caller gets the original error about the note.
    if (QM_TRY(life_map::record_party_relationship(*config, slug, std::nullopt, value))) return {};
    return fail(std::move(located.error()));
  }
  const fs::path note = *located;
  // Taken before reading, so the text that is edited is the text that is replaced; another writer
  // using the same lock cannot come in between.
  auto held = note_edit::lock_note(note);
  auto read = QM_TRY(read_note(note));
  auto fm = yaml::parse(read.parts.yaml);
  if (!fm) return fail(fmt::format("Failed to parse YAML: {}", fm.error().display()));
  if (fm->kind == yaml::NodeKind::Mapping) {
    auto& entries = fm->entries;
    auto at = std::find_if(entries.begin(), entries.end(),
                           [&](const yaml::Entry& e) { return e.key.text == field; });
    if (!value.empty()) {
      if (at != entries.end()) {
        at->value = field_value(field, value);
      } else {
        yaml::Entry added;
        added.key.text = std::string(field);
        added.value = field_value(field, value);
        entries.push_back(std::move(added));
      }
    } else if (at != entries.end()) {
      // The last key takes the removed key's place.
      if (at != entries.end() - 1) *at = std::move(entries.back());
      // Removing b from a, b, c, d leaves a, d, c; when the removed key is already the last, only
      // this line runs.
      entries.pop_back();
    }
  }
  // The value goes through the YAML writer: a line break in it stays inside
  // the value and never starts a key of its own.
  std::string emitted = yaml::write_node(*fm);
  // The closing fence needs a line of its own.
  if (!emitted.empty() && emitted.back() != '\n') emitted += '\n';
  QM_TRY(write_note(note, fmt::format("---\n{}---\n{}", emitted, read.parts.body)));
  if (!to_life_map) return {};
  held.unlock();
  // Taken from the edited tree; it stays empty when the note has no name key.
  std::optional<std::string> name;
  if (fm->kind == yaml::NodeKind::Mapping)
    for (const auto& entry : fm->entries)
      if (entry.key.text == "name") name = frontmatter::string_value(&entry.value);
  auto config = config_service::load_config();
  if (!config) return fail(config.error().display());
  // The note is already written at this point, so an error from here does not undo the field
  // change.
  QM_TRY(life_map::record_party_relationship(*config, slug, name, value));
  return {};
}

// Puts the front matter text back as it was read instead of parsing it, so its comments, quoting
// and key order survive.
Status replace_entity_note_body(std::string_view entity_type, std::string_view slug,
                                std::string_view body) {
  const auto note = QM_TRY(entity_note_path(entity_type, slug));
  auto held = note_edit::lock_note(note);
  auto read = QM_TRY(read_note(note));
  return write_note(note, fmt::format("---\n{}\n---\n\n{}\n", read.parts.yaml,
                                      unicode::trim_white_space(body)));
}

}  // namespace qm::entities

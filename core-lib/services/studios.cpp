#include "services/studios.hpp"

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "utils/file_text.hpp"
#include "utils/slug.hpp"
#include "utils/vault_edition.hpp"

namespace qm::studios {
namespace fs = std::filesystem;

namespace {

struct Split {
  std::string_view block;
  std::string_view body;
};

std::optional<Split> split_note(std::string_view note) {
  if (!note.starts_with("---\n")) return std::nullopt;
  // The opening line's own line break does not close the block.
  const auto close = note.find("\n---", 4);
  if (close == std::string_view::npos) return std::nullopt;
  return Split{note.substr(4, close - 4), note.substr(close + 4)};
}

bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace

std::optional<std::string> frontmatter_field(std::string_view note, std::string_view key) {
  const auto split = split_note(note);
  if (!split) return std::nullopt;
  std::string_view rest = split->block;
  while (true) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && unicode::trim_white_space(line.substr(0, colon)) == key) {
      const std::string_view value = ascii::trim(unicode::trim_white_space(line.substr(colon + 1)), "\"");
      if (!value.empty()) return std::string(value);
    }
    if (end == std::string_view::npos) break;
    rest = rest.substr(end + 1);
  }
  return std::nullopt;
}

std::string_view note_body(std::string_view note) {
  const auto split = split_note(note);
  return split ? split->body : note;
}

std::vector<std::string> frontmatter_list(std::string_view note, std::string_view key) {
  std::vector<std::string> items;
  const auto value = frontmatter_field(note, key);
  if (!value) return items;
  for (const auto piece : ascii::split(*value, '|')) {
    const auto trimmed = unicode::trim_white_space(piece);
    if (!trimmed.empty()) items.emplace_back(trimmed);
  }
  return items;
}

Edition studios_edition(const fs::path& vault) {
  if (is_dir(vault / "Notes/leadloom/studios")) return Edition::Leadloom;
  if (is_dir(vault / "Notes/quillmere/studios")) return Edition::Quillmere;
  // The vault's hidden folder names the edition; both orders number alike.
  return static_cast<Edition>(static_cast<std::size_t>(vault_edition::edition_of(vault)));
}

std::string_view studios_folder(Edition edition) {
  return edition == Edition::Leadloom || edition == Edition::Salesmith ? "Notes/leadloom/studios"
                                                                        : "Notes/quillmere/studios";
}

fs::path studio_dir(const fs::path& vault, std::string_view name) {
  return vault / studios_folder(studios_edition(vault)) / name;
}

bool studio_has_charter(const fs::path& vault, std::string_view name) {
  return !file_text::is_missing(studio_dir(vault, name) / "CHARTER.md");
}

StudioResolution resolve_studio_session(const fs::path& vault, std::string_view kind,
                                        const std::optional<std::string>& map) {
  if (kind == "workstream")
    return {std::nullopt, fmt::format("{} does not run workstreams.",
                                      product_editions::row(Edition::Quillmere).display_name)};
  if (kind != "studio") return {};
  const Edition edition = studios_edition(vault);
  if (edition == Edition::Scribewell || edition == Edition::Tallyhand || edition == Edition::Tendwell ||
      edition == Edition::Coinwise)
    return {std::nullopt, fmt::format("{} has no studios.", product_editions::row(edition).display_name)};
  const std::string_view folder = studios_folder(edition);
  const std::string_view name = map ? unicode::trim_white_space(*map) : std::string_view{};
  if (name.empty())
    return {std::nullopt,
            fmt::format("A studio session needs `map`: the studio's name (its folder under {}/).", folder)};
  if (slug::validate(name) && !file_text::is_missing(vault / folder / name / "CHARTER.md"))
    return {std::string(name), std::nullopt};
  return {std::nullopt, fmt::format("There is no studio `{0}` ({1}/{0}/CHARTER.md). Make it with `tool create_studio`.",
                                    name, folder)};
}

std::optional<std::pair<std::string, std::string>> read_entry_text(const fs::path& entry) {
  auto text = file_text::read_all(entry);
  if (!text || !unicode::is_valid_utf8(*text)) return std::nullopt;
  return std::pair{unicode::path_to_utf8_lossy(entry.filename()), std::move(*text)};
}

std::string_view trim_title_punctuation(std::string_view text) {
  while (!text.empty() && std::string_view(",.;:!?").find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  return text;
}

std::expected<StudioBrief, std::string> message_brief(std::string_view studio, std::string_view text,
                                                      const std::optional<std::string>& map, std::string_view source,
                                                      std::string_view today) {
  const std::string_view message = unicode::trim_white_space(text);
  if (message.empty()) return std::unexpected(std::string("An empty message"));
  std::string quoted;
  std::string_view rest = message;
  while (true) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!quoted.empty()) quoted += '\n';
    quoted += "> ";
    quoted.append(line);
    if (end == std::string_view::npos) break;
    rest = rest.substr(end + 1);
  }
  const std::string_view first_line = message.substr(0, message.find('\n'));
  const auto words = unicode::split_white_space(first_line);
  std::string title;
  for (std::size_t i = 0; i < words.size() && i < 8; ++i) {
    if (!title.empty()) title += ' ';
    title.append(words[i]);
  }
  title = std::string(trim_title_punctuation(title));
  if (words.size() > 8) title += "\u2026";
  StudioBrief brief;
  brief.studio = std::string(unicode::trim_white_space(studio));
  brief.title = std::move(title);
  brief.body = fmt::format(
      "**The person, {}, from the {}, sent to this studio directly:**\n\n{}\n\nTheir own words, not a round's brief: "
      "work out with them what they want before making anything big, and answer on one card.",
      today, source, quoted);
  if (map && !unicode::trim_white_space(*map).empty()) brief.map = std::string(unicode::trim_white_space(*map));
  brief.from = fmt::format("the person, from the {}", source);
  brief.created = std::string(today);
  return brief;
}

}  // namespace qm::studios

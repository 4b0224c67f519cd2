/*
 * Carries the top-level front-matter entries a caller does not own from an old note into a newly
 * generated one. The old block is parsed for its keys, and the text of each key outside `owned`
 * goes after the new block's last line. The new note comes back unchanged when either block is
 * missing, the old one is no mapping, or nothing is left to carry.
 */
#include "utils/frontmatter_keys.hpp"

#include <algorithm>

#include "codec/yaml.hpp"
#include "utils/frontmatter.hpp"

namespace qm::frontmatter_keys {

std::string keep_unowned_keys(std::string_view old_note, std::string new_note,
                              std::span<const std::string_view> owned) {
  auto old_block = frontmatter::find_block(old_note);
  auto new_block = frontmatter::find_block(new_note);
  if (!old_block || !new_block) return new_note;
  auto old_map = codec::yaml::parse(old_block->yaml);
  if (!old_map || old_map->kind != codec::yaml::NodeKind::Mapping) return new_note;
  auto texts = frontmatter::entry_texts(old_block->yaml, *old_map);
  std::string kept;
  for (std::size_t i = 0; i < old_map->entries.size() && i < texts.size(); ++i) {
    const auto& key = old_map->entries[i].key.text;
    if (std::find(owned.begin(), owned.end(), key) == owned.end()) kept += texts[i];
  }
  if (kept.empty()) return new_note;
  // After the new front matter's last line, before its closing fence.
  std::size_t yaml_end =
      static_cast<std::size_t>(new_block->yaml.data() - new_note.data()) + new_block->yaml.size();
  std::string yaml(new_block->yaml);
  if (!yaml.empty() && yaml.back() != '\n') yaml += '\n';
  std::string out = new_note.substr(0, static_cast<std::size_t>(new_block->yaml.data() - new_note.data()));
  out += yaml + kept;
  std::string rest = new_note.substr(yaml_end);
  // The kept text already ends in a line break; a second one would leave a blank line before the
  // fence.
  if (!rest.empty() && rest.front() == '\n') rest.erase(0, 1);
  out += rest;
  return out;
}

}  // namespace qm::frontmatter_keys

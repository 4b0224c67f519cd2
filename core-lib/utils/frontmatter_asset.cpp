#include "utils/frontmatter.hpp"

#include <algorithm>
#include <map>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "codec/yaml.hpp"

// Asset notes on top of the fence scanner: reading the record out of a note
// and producing note text from a record.

namespace qm::frontmatter {
namespace {

std::optional<std::string> transcription_in_body(std::string_view body) {
  for (std::string_view heading : {"## Transcription\n\n", "## Audio Transcription\n\n"}) {
    size_t at = body.find(heading);
    if (at == std::string_view::npos) continue;
    std::string_view rest = body.substr(at + heading.size());
    size_t next = rest.find("\n## ");
    if (next != std::string_view::npos) rest = rest.substr(0, next);
    rest = ascii::trim(rest);
    if (rest.empty()) continue;
    if (rest == "_Pending transcription..._" || rest == "*Pending transcription...*") continue;
    return std::string(rest);
  }
  return std::nullopt;
}

Result<AssetFrontmatter> read_block(const std::optional<Block>& block) {
  if (!block) return fail(std::string(kNoFrontmatter));
  auto fm = asset_frontmatter::read_asset_frontmatter(block->yaml);
  if (!fm) return fail(std::move(fm.error()).context(std::string(kParseFailed)));
  return fm;
}

std::string with_crlf(std::string_view lf_text) {
  std::string out;
  out.reserve(lf_text.size() + lf_text.size() / 16);
  for (char c : lf_text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// ---- keys the record does not own ---------------------------------------------

namespace yaml = codec::yaml;

bool owned(const yaml::Node& key) {
  return key.is_scalar() && asset_frontmatter::is_field_key(key.text);
}

// A cheap look at the block before it is parsed: false only when every key
// stands at the start of a line and is one the record owns (the layout our
// writer and nearly every note use). A top-level line that is neither a
// comment, a sequence item nor a plain owned key sends the block to the
// parser.
bool may_hold_unowned_keys(std::string_view block) {
  bool first = true;
  while (!block.empty()) {
    const auto nl = block.find('\n');
    std::string_view line = block.substr(0, nl);
    block = nl == std::string_view::npos ? std::string_view() : block.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == ' ' || line.front() == '\t') {
      if (first) return true;  // an indented top mapping
      continue;
    }
    first = false;
    if (line == "-" || line.starts_with("- ")) continue;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos ||
        (colon + 1 < line.size() && line[colon + 1] != ' ' && line[colon + 1] != '\t') ||
        !asset_frontmatter::is_field_key(line.substr(0, colon)))
      return true;
  }
  return false;
}

std::string lf_only(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] != '\r' || i + 1 >= text.size() || text[i + 1] != '\n') out += text[i];
  return out;
}

// Each entry's own lines (comments after it included), when every key
// starts a line of its own at the first column; none otherwise.
std::optional<std::vector<std::string>> texts_as_written(std::string_view block,
                                                         const yaml::Node& map) {
  std::vector<std::size_t> line_starts{0};
  for (std::size_t i = 0; i < block.size(); ++i)
    if (block[i] == '\n') line_starts.push_back(i + 1);
  std::size_t previous = 0;
  for (const auto& e : map.entries) {
    if (e.key.mark.column != 1 || e.key.mark.line <= previous ||
        e.key.mark.line > line_starts.size())
      return std::nullopt;
    previous = e.key.mark.line;
  }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < map.entries.size(); ++i) {
    const std::size_t begin = line_starts[map.entries[i].key.mark.line - 1];
    const std::size_t end = i + 1 < map.entries.size()
                                ? line_starts[map.entries[i + 1].key.mark.line - 1]
                                : block.size();
    std::string text = lf_only(block.substr(begin, end - begin));
    if (!text.ends_with('\n')) text += '\n';
    out.push_back(std::move(text));
  }
  return out;
}

// An entry written anew on its own, aliases expanded.
std::string written_anew(const yaml::Entry& entry) {
  yaml::Node one = yaml::Node::mapping();
  one.entries.push_back(entry);
  return yaml::write_node(one);
}

// Whether an entry's text, read on its own, is that entry again.
bool reads_as(std::string_view text, const yaml::Entry& entry) {
  auto parsed = yaml::parse(text);
  return parsed && parsed->is_mapping() && parsed->entries.size() == 1 &&
         yaml::same_value(parsed->entries[0].key, entry.key) &&
         yaml::same_value(parsed->entries[0].value, entry.value);
}

// The text of each entry `wanted` names (empty for the others): its lines
// as written where they read as the same entry on their own, else written
// anew (an alias of an anchor elsewhere, a last literal block that lost its
// final line break to the closing fence).
template <class Wanted>
std::vector<std::string> texts_of(std::string_view block, const yaml::Node& map, Wanted wanted) {
  const auto as_written = texts_as_written(block, map);
  std::vector<std::string> out(map.entries.size());
  for (std::size_t i = 0; i < map.entries.size(); ++i) {
    const yaml::Entry& e = map.entries[i];
    if (!wanted(e)) continue;
    out[i] = as_written && reads_as((*as_written)[i], e) ? (*as_written)[i] : written_anew(e);
  }
  return out;
}

std::vector<std::string> unowned_texts(std::string_view block, const yaml::Node& map) {
  return texts_of(block, map, [](const yaml::Entry& e) { return !owned(e.key); });
}

struct Merged {
  std::string text;
  std::vector<const yaml::Entry*> entries;  // in the order written
};

// The new entries in their order; each unowned old entry right after the
// owned key it followed in the old block (one the new block still has),
// those before any such key first.
Merged merge(const yaml::Node& old_map, const std::vector<std::string>& old_texts,
             const yaml::Node& new_map, const std::vector<std::string>& new_texts) {
  auto in_new = [&](const std::string& key) {
    return std::any_of(new_map.entries.begin(), new_map.entries.end(),
                       [&](const yaml::Entry& e) { return e.key.text == key; });
  };
  std::vector<std::size_t> first;
  std::map<std::string, std::vector<std::size_t>, std::less<>> after;
  const std::string* anchor = nullptr;
  for (std::size_t i = 0; i < old_map.entries.size(); ++i) {
    const yaml::Entry& e = old_map.entries[i];
    if (owned(e.key)) {
      if (in_new(e.key.text)) anchor = &e.key.text;
    } else {
      (anchor ? after[*anchor] : first).push_back(i);
    }
  }
  Merged out;
  auto put_old = [&](const std::vector<std::size_t>& which) {
    for (std::size_t i : which) {
      out.text += old_texts[i];
      out.entries.push_back(&old_map.entries[i]);
    }
  };
  put_old(first);
  for (std::size_t j = 0; j < new_map.entries.size(); ++j) {
    out.text += new_texts[j];
    out.entries.push_back(&new_map.entries[j]);
    if (auto it = after.find(new_map.entries[j].key.text); it != after.end()) put_old(it->second);
  }
  return out;
}

// The merged text reads back as exactly the entries meant, in their order.
bool reads_back(const Merged& merged) {
  auto parsed = yaml::parse(merged.text);
  if (!parsed || !parsed->is_mapping() || parsed->entries.size() != merged.entries.size())
    return false;
  for (std::size_t i = 0; i < merged.entries.size(); ++i)
    if (!yaml::same_value(parsed->entries[i].key, merged.entries[i]->key) ||
        !yaml::same_value(parsed->entries[i].value, merged.entries[i]->value))
      return false;
  return true;
}

}  // namespace

std::vector<std::string> entry_texts(std::string_view block, const yaml::Node& map) {
  return texts_of(block, map, [](const yaml::Entry&) { return true; });
}

std::string keep_unowned_keys(std::string_view old_yaml, std::string new_yaml) {
  if (!may_hold_unowned_keys(old_yaml)) return new_yaml;
  auto old_map = yaml::parse(old_yaml);
  if (!old_map || !old_map->is_mapping() ||
      std::all_of(old_map->entries.begin(), old_map->entries.end(),
                  [](const yaml::Entry& e) { return owned(e.key); }))
    return new_yaml;
  auto new_map = yaml::parse(new_yaml);
  // A new block holding such keys has them already.
  if (!new_map || !new_map->is_mapping() ||
      std::any_of(new_map->entries.begin(), new_map->entries.end(),
                  [](const yaml::Entry& e) { return !owned(e.key); }))
    return new_yaml;
  auto new_texts = texts_as_written(new_yaml, *new_map);
  if (!new_texts) return new_yaml;  // not this writer's layout
  Merged merged = merge(*old_map, unowned_texts(old_yaml, *old_map), *new_map, *new_texts);
  // Each part reads as itself; the whole is checked all the same.
  if (!reads_back(merged)) return new_yaml;
  return std::move(merged.text);
}

std::string keep_unowned_keys_of_note(std::string_view old_note, std::string new_note) {
  const auto old_block = find_block(old_note);
  const auto new_block = find_block(new_note);
  if (!old_block || !new_block) return new_note;
  std::string new_yaml = lf_only(new_block->yaml) + "\n";
  std::string kept = keep_unowned_keys(old_block->yaml, new_yaml);
  if (kept == new_yaml) return new_note;
  kept.pop_back();  // the block's text ends before its closing fence's line break
  if (new_block->crlf) kept = with_crlf(kept);
  const std::size_t begin = static_cast<std::size_t>(new_block->yaml.data() - new_note.data());
  return new_note.replace(begin, new_block->yaml.size(), kept);
}

Result<AssetFrontmatter> parse_asset_frontmatter(std::string_view text) {
  return read_block(find_block(text));
}

std::optional<std::string> transcription_from_body(std::string_view note_text) {
  auto block = find_block(note_text);
  if (!block) return std::nullopt;
  return transcription_in_body(block->body);
}

// The fences are found once, for the record and the body alike.
Result<AssetFrontmatter> parse_asset_note(std::string_view text) {
  const auto block = find_block(text);
  AssetFrontmatter fm = QM_TRY(read_block(block));
  // (0, 0) is where a missing location lands, never a real place.
  if (fm.latitude && fm.longitude && *fm.latitude == 0.0 && *fm.longitude == 0.0) {
    fm.latitude.reset();
    fm.longitude.reset();
    fm.no_location = true;
  }
  if (!fm.transcription) fm.transcription = transcription_in_body(block->body);
  return fm;
}

std::string render_note(std::string_view yaml, std::string_view body) {
  std::string_view trimmed = unicode::trim_white_space(body);
  std::string out;
  out.reserve(yaml.size() + trimmed.size() + 12);
  out += "---\n";
  out += yaml;
  out += "---\n";
  if (!trimmed.empty()) {
    out += '\n';
    out += trimmed;
    out += '\n';
  }
  return out;
}

Result<std::string> render_asset_note(const AssetFrontmatter& fm, std::string_view body) {
  return render_note(asset_frontmatter::serialize_asset_frontmatter(fm), body);
}

Result<std::string> rewrite_asset_note(std::string_view text, const AssetFrontmatter& fm) {
  auto block = find_block(text);
  if (!block) return fail(std::string(kNoFrontmatter));
  std::string head =
      "---\n" + keep_unowned_keys(block->yaml, asset_frontmatter::serialize_asset_frontmatter(fm)) +
      "---\n";
  if (block->crlf) head = with_crlf(head);
  head.append(block->body);
  return head;
}

}  // namespace qm::frontmatter
